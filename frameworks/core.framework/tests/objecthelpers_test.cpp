/*
 * Checks helpers that reach objects through declarations and interface tables: creating an object
 * of a declared class, calling a factory's delegate, setting a bool option, printing an object's
 * text on a stop, and finding handlers in a registry. Method slots and global tables are filled
 * with static functions that record their calls in static variables, which the tests reset before
 * use. DeclarationBinder binds a declaration for one scope, so unbound cases are made by binding
 * null or by leaving the binder out. The fixture's recorder tells which error was reported.
 */
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "datatypedoubles.h"
#include "extensionpointdouble.h"
#include "interfaceobject.h"
#include "tarvo/coreobjectinterfaces.h"
#include "tarvo/datadictionary.h"
#include "tarvo/declaredobjects.h"
#include "tarvo/factory.h"
#include "tarvo/registrylookup.h"
#include "tarvo/stringoutput.h"
#include "tarvo/testkit/stdoutcapture.h"

namespace tarvo
{
namespace
{

using datatypetest::DataTypeFixture;
using datatypetest::DeclarationBinder;
using datatypetest::ExtensionPointDouble;
using datatypetest::MakeTypedRecord;
using testing::InterfaceObject;

class HelperTest : public DataTypeFixture
{
};

struct TextCall
{
	void* _self;
	const FormatStatement* const* _format;
};
// Kept outside any fixture because NoText, a plain function in a method slot, has no other place
// to record to.
std::vector<TextCall> textCalls;

class DeclaredObjectTest : public DataTypeFixture
{
protected:
	DeclaredObjectTest() : _saved(classInterfaceTable)
	{
		// Hands out the address of made and allocates nothing, so the created objects need no
		// release.
		classInterfaceTable.Create = [](Result<void*>& out, ClassImpl* classRecord) -> Result<void*>& {
			createdFrom = classRecord;
			out = {nullptr, &made};
			return out;
		};
	}
	// The table is shared by the whole process; without this, later tests would go on creating
	// made.
	~DeclaredObjectTest() override { classInterfaceTable = _saved; }

	static inline ClassImpl* createdFrom = nullptr;
	static inline int made = 0;
	ClassInterfaceTable _saved;
};

TEST_F(DeclaredObjectTest, EachCreatesAnObjectOfItsClass)
{
	using Creator = Result<void*>& (*)(Result<void*>&);
	const struct
	{
		const char* _name;
		ObjectDeclaration& _declaration;
		Creator _create;
	} cases[] = {
		{"observer object", observerObjectClass, &CreateObserverObject},
		{"function base", functionBaseClass, &CreateFunctionBase},
	};
	for (const auto& c : cases)
	{
		// Only the address of this int matters: it has to reach Create unchanged.
		int classRecord = 0;
		{
			// Scoped so that this binding has ended before the declaration is bound to null below.
			DeclarationBinder bound(c._declaration, &classRecord);
			createdFrom = nullptr;
			Result<void*> out{};
			EXPECT_EQ(&c._create(out), &out) << c._name;
			EXPECT_EQ(out._value, &made) << c._name;
			EXPECT_EQ(out._error, nullptr) << c._name;
			EXPECT_EQ(static_cast<void*>(createdFrom), &classRecord) << c._name;
		}
		{
			// Resolved to no class object.
			DeclarationBinder bound(c._declaration, nullptr);
			createdFrom = nullptr;
			Result<void*> out{};
			c._create(out);
			EXPECT_NE(out._error, nullptr) << c._name;
			EXPECT_EQ(out._value, nullptr) << c._name;
			EXPECT_EQ(_recorder.LastError()._kind, TEXTERROR::NULLPTR) << c._name;
			// A class that resolves to null has to be caught before the class interface is called.
			EXPECT_EQ(createdFrom, nullptr) << c._name;
		}
	}
}

// A factory whose delegate doubles its argument.
struct DoublingFactory
{
	// The signature a factory delegate is called with: the delegate itself as context, then the
	// factory, then the arguments of the call. The result is written to out, which is also
	// returned.
	static Result<Int>& Create(Result<Int>& out, const DelegateBase* context, const FactoryObject* factory, Int argument)
	{
		lastContext = context;
		lastFactory = factory;
		out = {nullptr, argument * 2};
		return out;
	}
	static const DelegateBase* GetDelegate(void*) { return delegate; }

	static inline const DelegateBase* delegate = nullptr;
	static inline const DelegateBase* lastContext = nullptr;
	static inline const FactoryObject* lastFactory = nullptr;
};

TEST_F(HelperTest, FactoryCallsItsDelegateWithTheArguments)
{
	DelegateBase delegate;
	// The first payload word is the function to call. The cast hides its type from the compiler,
	// so Create's signature has to be kept in step with Factory<Int, Int> by hand.
	delegate._payload[0] = reinterpret_cast<void*>(&DoublingFactory::Create);
	DoublingFactory::delegate = &delegate;
	// The list fills the interface's method slots in order, so slot 0 is the one asked for the
	// delegate.
	InterfaceObject object(factoryInterfaceDeclaration, {reinterpret_cast<MethodSlot>(&DoublingFactory::GetDelegate)});
	auto* factory = static_cast<FactoryObject*>(object.Get());
	Result<Int> out{};
	// The extra parentheses keep the comma in the template arguments from splitting the macro's
	// argument.
	EXPECT_EQ((&Factory<Int, Int>::Create(out, factory, 21)), &out);
	EXPECT_EQ(out._error, nullptr);
	EXPECT_EQ(out._value, 42);
	EXPECT_EQ(DoublingFactory::lastContext, &delegate);
	EXPECT_EQ(DoublingFactory::lastFactory, factory);
	EXPECT_TRUE(_recorder._errors.empty());
}

TEST_F(HelperTest, NullFactoryOrNoDelegateGivesTheFactoryIsNullptrError)
{
	// Starts with 5, so that the 0 checked below shows that the error path writes the value too.
	Result<Int> out{nullptr, 5};
	Factory<Int, Int>::Create(out, nullptr, 1);
	EXPECT_NE(out._error, nullptr);
	EXPECT_EQ(out._value, 0);
	EXPECT_EQ(_recorder.LastError()._kind, TEXTERROR::NULLPTR);
	EXPECT_EQ(_recorder.LastError()._message, "Factory is nullptr.");

	// A factory that returns no delegate is reported like a missing factory; the count of two
	// errors shows that this call added its own.
	DoublingFactory::delegate = nullptr;
	InterfaceObject object(factoryInterfaceDeclaration, {reinterpret_cast<MethodSlot>(&DoublingFactory::GetDelegate)});
	Factory<Int, Int>::Create(out, static_cast<FactoryObject*>(object.Get()), 1);
	EXPECT_EQ(_recorder._errors.size(), 2u);
	EXPECT_EQ(_recorder.LastError()._message, "Factory is nullptr.");
}

class BoolOptionTest : public DataTypeFixture
{
protected:
	BoolOptionTest()
	{
		MakeTypedRecord<Bool>(_bool, "tarvo.Bool");
		MakeTypedRecord<InternedId>(_internedId, "tarvo.InternedId");
	}

	// Copies key and value during the call, because both Data objects belong to the caller and may
	// be gone by the time of the checks.
	static ErrorMarker SetData(void* self, const Data& key, Data&& value)
	{
		calls.push_back({self, key.GetType(), *static_cast<const InternedId*>(key.GetTypedPtr(key.GetType())), value.GetType(),
			*static_cast<const Bool*>(value.GetTypedPtr(value.GetType()))});
		return result;
	}

	struct Call
	{
		void* _self;
		const DataType* _keyType;
		InternedId _key;
		const DataType* _valueType;
		Bool _value;
	};

	static inline std::vector<Call> calls;
	// What SetData returns. It is static, so a test that sets an error has to put null back for
	// the tests after it.
	static inline ErrorMarker result = nullptr;
	DataType _bool, _internedId;
	InterfaceObject _object{dataDictionaryObjectInterfaceDeclaration, {reinterpret_cast<MethodSlot>(&SetData)}};
};

TEST_F(BoolOptionTest, ObjectGetsTheKeyAndACopyOfTheValue)
{
	calls.clear();
	DeclarationBinder key(internedIdDataType, &_internedId);
	DeclarationBinder boolean(boolDataType, &_bool);
	// An error marker is the address of an error pointer, so the address of this null pointer is a
	// distinct non-null marker, while null itself means success.
	static ErrorInterface* const refused = nullptr;
	result = &refused;
	const int entry = 0;
	const Bool flag = true;
	EXPECT_EQ(SetBoolOption(_object.Get(), InternedId{&entry}, &flag), &refused);
	result = nullptr;
	ASSERT_EQ(calls.size(), 1u);
	EXPECT_EQ(calls[0]._self, _object.Get());
	EXPECT_EQ(calls[0]._keyType, &_internedId);
	EXPECT_EQ(calls[0]._key._entry, &entry);
	EXPECT_EQ(calls[0]._valueType, &_bool);
	EXPECT_TRUE(calls[0]._value);
}

TEST_F(BoolOptionTest, UnboundBoolTypeStoresNothing)
{
	calls.clear();
	// Only the key type is bound. Without a bool type the value cannot be wrapped, so the call has
	// to fail before it reaches the object.
	DeclarationBinder key(internedIdDataType, &_internedId);
	const Bool flag = true;
	EXPECT_NE(SetBoolOption(_object.Get(), InternedId{}, &flag), nullptr);
	EXPECT_EQ(_recorder.LastError()._kind, TEXTERROR::ILLEGAL_ARGUMENT);
	EXPECT_TRUE(calls.empty());
}

TEST_F(BoolOptionTest, ObjectWithoutTheDictionaryInterfaceIsRefused)
{
	calls.clear();
	DeclarationBinder key(internedIdDataType, &_internedId);
	DeclarationBinder boolean(boolDataType, &_bool);
	// Has a proper method table but no dictionary interface in it, so the refusal comes from the
	// interface check and not from a null object.
	testkit::TestClass plain(16);
	void* object[2] = {plain.GetMTable(), nullptr};
	const Bool flag = false;
	EXPECT_NE(SetBoolOption(object, InternedId{}, &flag), nullptr);
	EXPECT_EQ(_recorder.LastError()._kind, TEXTERROR::FUNCTION_NOT_IMPLEMENTED);
	EXPECT_TRUE(calls.empty());
}

// Object::ToString that records its call and gives no text.
String*& NoText(void* self, String*& out, const FormatStatement* const* format)
{
	textCalls.push_back({self, format});
	return out;
}

TEST_F(HelperTest, StopWithObjectTextAsksTheObjectAndPrintsACriticalLine)
{
	textCalls.clear();
	InterfaceObject object(objectDeclaration, {reinterpret_cast<MethodSlot>(&NoText)});
	// The null target comes first: it still has to print file and line, but adds no entry to
	// textCalls.
	for (void* target : {static_cast<void*>(nullptr), object.Get()})
	{
		testkit::StdoutCapture capture;
		StopWithObjectText(target, 12, "stops.cpp");
		const std::string text = capture.Finish();
		EXPECT_NE(text.find("stops.cpp"), std::string::npos) << text;
		EXPECT_NE(text.find("12"), std::string::npos) << text;
	}
	ASSERT_EQ(textCalls.size(), 1u) << "a null object is not asked";
	EXPECT_EQ(textCalls[0]._self, object.Get());
	EXPECT_EQ(textCalls[0]._format, nullptr);
}

class RegistryLookupTest : public DataTypeFixture
{
protected:
	RegistryLookupTest()
	{
		MakeTypedRecord<void*>(_reference, "test.HandlerRef", VALUEKIND::BOX_INLINE);
		MakeTypedRecord<void*>(_constReference, "test.const HandlerRef", VALUEKIND::BOX_INLINE | VALUEKIND::CONST_QUALIFIED);
		MakeTypedRecord<void*>(_strongConst, "test.HandlerRef&", VALUEKIND::BOX_INLINE);
		MakeTypedRecord<Int32>(_int32, "tarvo.Int32", VALUEKIND::BOX_INLINE);
		// Links the types as derived ones: plain to const, const to strong reference, and from
		// const back to plain. Through these links a lookup bound to _reference can accept a value
		// stored as _strongConst.
		_reference._derived[Int(DERIVEDTYPE::CONST)] = &_constReference;
		_constReference._underlying = &_reference;
		_constReference._derived[Int(DERIVEDTYPE::STRONG_REFERENCE)] = &_strongConst;
	}

	DataType _reference, _constReference, _strongConst, _int32;
};

TEST_F(RegistryLookupTest, RegisteredReferencesAreFoundByIdAndType)
{
	using Finder = const void* (*)(const Id&);
	const struct
	{
		const char* _registry;
		ObjectDeclaration& _referenceType;
		// The lambdas below give both finders this one signature, so that a single loop can drive
		// them.
		Finder _find;
	} cases[] = {
		{"tarvo.IoHandlers", ioHandlerReferenceType, [](const Id& id) -> const void* { return FindIoHandler(id); }},
		{"tarvo.StreamConversions", streamConversionFactoryReferenceType, [](const Id& id) -> const void* { return FindStreamConversion(id); }},
	};
	for (const auto& c : cases)
	{
		ExtensionPointDouble point(c._registry);
		int target = 0;
		// A handler value is itself a reference word, so Data is set from the address of this word
		// and not from the address of target.
		void* word = &target;
		Data handler;
		ASSERT_EQ(handler.Set(&_strongConst, &word), nullptr);
		Data number;
		const Int32 seven = 7;
		ASSERT_EQ(number.Set(&_int32, &seven), nullptr);
		point._entries = {{"file", &handler}, {"number", &number}};
		{
			// Until the reference type is registered nothing is found.
			EXPECT_EQ(c._find(Id("file")), nullptr) << c._registry;
		}
		DeclarationBinder bound(c._referenceType, &_reference);
		const void* found = c._find(Id("file"));
		ASSERT_NE(found, nullptr) << c._registry;
		// The lookup returns the address of the stored word, so one more step leads to the target.
		EXPECT_EQ(*static_cast<void* const*>(found), &target) << c._registry;
		EXPECT_EQ(c._find(Id("unknown")), nullptr) << c._registry;
		EXPECT_EQ(c._find(Id("number")), nullptr) << c._registry << ": a value of another type";
		point._present = false;
		EXPECT_EQ(c._find(Id("file")), nullptr) << c._registry << ": no registry";
	}
	// Finding nothing is an ordinary result: none of the misses above may report an error.
	EXPECT_TRUE(_recorder._errors.empty());
}

// The registry's change count as a kernel beside the core reports it, moved
// by the test; the searches the lookups make are counted.
class KeptReferenceTest : public RegistryLookupTest
{
protected:
	KeptReferenceTest() : _savedChanges(internal::extensionRegistryChanges)
	{
		changes = 1;
		// Reads the static count on each call, so a test signals a registry change with ++changes.
		internal::extensionRegistryChanges = [] { return changes; };
	}
	~KeptReferenceTest() override { internal::extensionRegistryChanges = _savedChanges; }

	// Counts the searches of the double installed last.
	static void CountSearches()
	{
		// Wraps the FindExtension in place now, so it must run after the ExtensionPointDouble is
		// made. A second call over its own wrapper would make searched point to the wrapper, which
		// would then call itself without end.
		searched = extensionPointInterfaceTable.FindExtension;
		searches = 0;
		extensionPointInterfaceTable.FindExtension = [](const ExtensionPoint* point, const Id& id) {
			++searches;
			return searched(point, id);
		};
	}

	// The reference word a handler value holds.
	static const void* Word(const void* found) { return found ? *static_cast<void* const*>(found) : nullptr; }

	static inline UInt changes = 0;
	static inline Int searches = 0;
	static inline const Data* (*searched)(const ExtensionPoint*, const Id&) = nullptr;
	UInt (*_savedChanges)();
};

TEST_F(KeptReferenceTest, AFoundReferenceIsFoundAgainOnlyForItsIdRegistryAndTypeUntilTheRegistryChanges)
{
	// "Aa" and "BB" have one hash word; the last id is too long to be kept.
	const std::string longId(40, 'x');
	int targets[5] = {};
	void* words[5] = {&targets[0], &targets[1], &targets[2], &targets[3], &targets[4]};
	Data values[5];
	for (int i = 0; i < 5; ++i)
		ASSERT_EQ(values[i].Set(&_strongConst, &words[i]), nullptr);
	DeclarationBinder bound(ioHandlerReferenceType, &_reference);
	{
		ExtensionPointDouble handlers("tarvo.IoHandlers");
		handlers._entries = {{"file", &values[0]}, {"Aa", &values[1]}, {"BB", &values[2]}, {longId, &values[3]}};
		CountSearches();
		EXPECT_EQ(Word(FindIoHandler(Id("file"))), words[0]);
		// A counted copy of the text finds what the literal found.
		Id counted;
		ASSERT_TRUE(counted.Init("file", true));
		EXPECT_EQ(Word(FindIoHandler(counted)), words[0]);
		// Two lookups but one search: the kept reference is matched by the id's text, not by the
		// address of that text.
		EXPECT_EQ(searches, 1);
		const struct
		{
			const char* _id;
			const void* _word;
			// A running total that goes on from the 1 above. Moving to another id costs a search
			// even if it was found before (Aa 2, BB 3, Aa 4), while repeating Aa stays at 4. The
			// long id is searched each time (5, 6), and file, found first of all, needs a new
			// search at 8. As Aa and BB share a hash word, comparing hashes alone would return the
			// wrong handler.
			Int _searches;
		} lookups[] = {{"Aa", words[1], 2}, {"BB", words[2], 3}, {"Aa", words[1], 4}, {"Aa", words[1], 4}, {longId.c_str(), words[3], 5},
			{longId.c_str(), words[3], 6}, {"BB", words[2], 7}, {"file", words[0], 8}, {"file", words[0], 8}};
		for (const auto& l : lookups)
		{
			EXPECT_EQ(Word(FindIoHandler(Id(l._id))), l._word) << l._id;
			EXPECT_EQ(searches, l._searches) << l._id;
		}
		// A new entry under the id counts as a change.
		handlers._entries[0]._value = &values[4];
		// Has to go with the edit above: the kept reference is given up because the count moved,
		// not because the entries are compared.
		++changes;
		EXPECT_EQ(Word(FindIoHandler(Id("file"))), words[4]);
		EXPECT_EQ(searches, 9);
		// Without the reference type nothing is found, the registry unchanged.
		{
			// The type is checked even when a reference is kept, so the lookup fails here and
			// works again once this scope ends.
			DeclarationBinder unbound(ioHandlerReferenceType, nullptr);
			EXPECT_EQ(FindIoHandler(Id("file")), nullptr);
		}
		EXPECT_EQ(Word(FindIoHandler(Id("file"))), words[4]);
	}
	// The same id in another registry is that registry's.
	DeclarationBinder conversions(streamConversionFactoryReferenceType, &_reference);
	// The handlers' double ended with its scope and the change count has not moved, so the lookup
	// of file below must not bring back the IO handler kept earlier.
	ExtensionPointDouble factories("tarvo.StreamConversions");
	factories._entries = {{"file", &values[2]}};
	EXPECT_EQ(Word(FindStreamConversion(Id("file"))), words[2]);
	EXPECT_EQ(FindIoHandler(Id("file")), nullptr) << "no registry of handlers";
	EXPECT_TRUE(_recorder._errors.empty());
}

} // namespace
} // namespace tarvo
