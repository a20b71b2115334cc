// The neutral serializer classes on the started object model: their ids and
// superclasses, the base behaviour of every operation, and copies refused.
#include <string>

#include "documentoptions.h"
#include "implementation/documents/dataformat_utility.h"
#include "implementation/documents/dataserialize_impl.h"
#include "implementation/objectmodel/classimpl.h"
#include "objectmodel/objectmodelfixture.h"
#include "tarvo/coreobjectinterfaces.h"
#include "tarvo/data.h"
#include "tarvo/dataformat_binary.h"
#include "tarvo/datadictionaryobject.h"
#include "tarvo/datatypedeclarations.h"
#include "tarvo/datatypefunctions.h"
#include "tarvo/errorbase.h"
#include "tarvo/testkit/stdoutcapture.h"

namespace tarvo::initializationtest
{
namespace
{

// Checks the serializer classes at two levels. Some tests create registered classes by id through
// Make and call them through their interface declarations, as any user of the object model would;
// others drive a SerializerState, the option readers or the format declarations directly. Objects
// from Make stay in _objects until the fixture is destroyed, so a test uses them without releasing
// them. Error results are markers, where null means success.
class DataSerializeClassTest : public ObjectModelFixture
{
protected:
	// The derived destructor body runs before the base fixture's destructor, so the objects are
	// released before the base part of the fixture is torn down.
	~DataSerializeClassTest() override
	{
		for (void* object : _objects)
			ReleaseObjectRef(object);
	}

	// A new object of the class filed under the id (one reference kept by the test).
	void* Make(const char* id)
	{
		ClassImpl* cls = FindRegisteredClass(Id(id));
		EXPECT_NE(cls, nullptr) << id;
		// EXPECT_NE records the failure but does not stop, so the null class must be turned away
		// here. Callers get null and have to check it before using the object.
		if (!cls)
			return nullptr;
		const Result<void*> made = NewObjectOf(cls);
		EXPECT_EQ(made._error, nullptr) << id;
		if (made._value)
			_objects.push_back(made._value);
		return made._value;
	}

	// Joins the ids in component order with a space after each one, the last included, which is
	// why the expected strings end in a space.
	static std::string ComponentIds(const char* id)
	{
		std::string ids;
		const ValueBlock components = classInterfaceTable.GetComponents(FindRegisteredClass(Id(id)));
		const auto* infos = static_cast<const ComponentInfo* const*>(components._first);
		for (Int i = 0; i < components._count; ++i)
			ids += std::string(infos[i]->_descriptor->GetId().GetCString()) + " ";
		return ids;
	}

	// A marker points to an error pointer, so both levels are tested before the error is used. The
	// class comes from the method tables of the error and of the declaration's prototype; matching
	// is exact, and an error of a derived class would not count.
	static Bool IsOfClass(ErrorMarker error, ObjectDeclaration& errorClass)
	{
		const auto* prototype = *static_cast<ErrorInterface* const*>(errorClass.GetValue());
		return error && *error && GetMTable(*error)->_class == GetMTable(prototype)->_class;
	}

	std::vector<void*> _objects;
};

TEST_F(DataSerializeClassTest, ReaderAndWriterBuildOnTheBaseClass)
{
	// Order matters in these comparisons: the object's own component comes first, then the shared
	// base, then the reader or writer part.
	EXPECT_EQ(ComponentIds("tarvo.DataSerializeBaseClass"), "net.tarvo.core.impl.Object.ObjectImpl tarvo.DataSerializeBaseClass ");
	EXPECT_EQ(ComponentIds("tarvo.DataSerializeReaderClass"),
		"net.tarvo.core.impl.Object.ObjectImpl tarvo.DataSerializeBaseClass tarvo.DataSerializeReaderClass ");
	EXPECT_EQ(ComponentIds("tarvo.DataSerializeWriterClass"),
		"net.tarvo.core.impl.Object.ObjectImpl tarvo.DataSerializeBaseClass tarvo.DataSerializeWriterClass ");
}

TEST_F(DataSerializeClassTest, EveryBaseOperationSucceedsAndTheFormatIsEmpty)
{
	// A marker to this null error is itself not null. Were it handed back as the result, the
	// nullptr expectations below would fail, so it cannot be mistaken for success.
	static ErrorInterface* const missing = nullptr;
	for (const char* id : {"tarvo.DataSerializeBaseClass", "tarvo.DataSerializeReaderClass", "tarvo.DataSerializeWriterClass"})
	{
		SCOPED_TRACE(id);
		void* serializer = Make(id);
		ASSERT_NE(serializer, nullptr);
		// Differs from the empty id on purpose, so getting it back would fail the check. It is
		// static because the call returns a reference that may refer to it.
		static const Id none("none");
		const Id& format = CallObjectFunction<GetFormatMethod, const Id&>(serializer, dataSerializeInterfaceDeclaration,
			DATASERIALIZEMETHOD::GET_FORMAT, none);
		EXPECT_EQ(format, GetEmptyId());
		const ErrorMarker described = CallObjectFunction<DescribeElementMethod, ErrorMarker>(serializer, dataSerializeInterfaceDeclaration,
			DATASERIALIZEMETHOD::DESCRIBE_ELEMENT, ErrorMarker(&missing), "a", nullptr, Int(0), nullptr, UInt32(0), UInt(0), UInt(0));
		EXPECT_EQ(described, nullptr);
		const ErrorMarker prepared = CallObjectFunction<PrepareHelperClassMethod, ErrorMarker>(serializer, dataSerializeInterfaceDeclaration,
			DATASERIALIZEMETHOD::PREPARE_HELPER_CLASS, ErrorMarker(&missing), HelperFactory(nullptr), HelperDeleter(nullptr),
			HelperHook(nullptr), HelperHook(nullptr), UInt32(0));
		EXPECT_EQ(prepared, nullptr);
		const ErrorMarker registered = CallObjectFunction<RegisterDefaultsMethod, ErrorMarker>(serializer, dataSerializeInterfaceDeclaration,
			DATASERIALIZEMETHOD::REGISTER_DEFAULTS, ErrorMarker(&missing), HelperFactory(nullptr), HelperDeleter(nullptr));
		EXPECT_EQ(registered, nullptr);
	}
	// Reading and writing belong to the reader and writer interfaces, not to the shared one, so
	// each is called once on its own class, outside the loop.
	const ConstDataPtr nothing{nullptr, nullptr};
	const ErrorMarker written = CallObjectFunction<WriteDocumentMethod, ErrorMarker>(Make("tarvo.DataSerializeWriterClass"),
		dataSerializeWriterInterfaceDeclaration, 0, ErrorMarker(&missing), GetEmptyId(), nothing);
	EXPECT_EQ(written, nullptr);
	const DataPtr target{nullptr, nullptr};
	const ErrorMarker read = CallObjectFunction<ReadDocumentMethod, ErrorMarker>(Make("tarvo.DataSerializeReaderClass"),
		dataSerializeReaderInterfaceDeclaration, 0, ErrorMarker(&missing), GetEmptyId(), target);
	EXPECT_EQ(read, nullptr);
}

TEST_F(DataSerializeClassTest, CopyingAReaderOrWriterIsNotImplemented)
{
	for (const char* id : {"tarvo.DataSerializeReaderClass", "tarvo.DataSerializeWriterClass"})
	{
		SCOPED_TRACE(id);
		void* serializer = Make(id);
		ASSERT_NE(serializer, nullptr);
		// Capturing has to start before the clone, because the refusal is also reported on
		// standard output, and it is finished before the checks so that their own output is not
		// mixed in.
		testkit::StdoutCapture capture;
		const CreatedObject copy = CloneObject(serializer);
		const std::string text = capture.Finish();
		EXPECT_EQ(copy._object, nullptr);
		EXPECT_TRUE(IsOfClass(copy._error, functionNotImplementedErrorClass));
		EXPECT_NE(text.find(std::string("Component ") + id + " has members, but CopyFrom is not implemented!"), std::string::npos) << text;
		EXPECT_NE(text.find("Stop"), std::string::npos) << text;
	}
}

TEST_F(DataSerializeClassTest, DescribeCallsReachOnlyTheDescriptionBeingBuilt)
{
	const DataType* int32 = GetDeclaredType(declaredInt32Type);
	for (Bool reading : {false, true})
	{
		SCOPED_TRACE(reading);
		SerializerState state(reading);
		struct Row
		{
			ErrorMarker _error;
			const char* _message;
		};
		// All three calls run while the array is built, when no description has been set yet. The
		// mode changes only the DescribeElement message; the other two are the same for reading
		// and writing. The unary plus turns each lambda into a plain function pointer.
		const Row rows[] = {
			{state.DescribeElement("a", int32, 0, nullptr, 0, 0, 0), reading ? "DescribeElement failed." : "DescribeElement setup missing"},
			{state.PrepareHelperClass(+[]() -> void* { return nullptr; }, nullptr, nullptr, nullptr, 0), "PrepareHelperClass setup missing"},
			{state.RegisterDefaults(+[]() -> void* { return nullptr; }, nullptr), "RegisterDefaults setup missing"},
		};
		for (const Row& row : rows)
		{
			ASSERT_NE(row._error, nullptr);
			EXPECT_EQ(Message(row._error), row._message);
			EXPECT_EQ(Recorded(row._error)->_kind, KERNELERROR::ILLEGAL_STATE);
		}
		MemberDescription description;
		// The base offset 8 is added to each member's own offset, so the element described at 4 is
		// stored at 8 + 4 = 12.
		description.BeginDescribe(false, 8);
		// Setting this pointer is all that changes between the refused DescribeElement call above
		// and the accepted one below.
		state._desc = &description;
		EXPECT_EQ(state.DescribeElement("a", int32, 4, nullptr, 0, 0, 0), nullptr);
		ASSERT_EQ(description._members.GetCount(), 1);
		EXPECT_EQ(description._members[0]._memberOffset, 12);
	}
}

TEST_F(DataSerializeClassTest, ALaterSubstitutionReplacesTheEarlierOne)
{
	SerializerState state(false);
	DelegateBase first;
	first.EmplaceCallable([](void* object) { return object; });
	// The payload is overwritten with a distinct number, 1 here and 2 for the second delegate, so
	// the checks can tell which one the state holds.
	first._payload[0] = reinterpret_cast<void*>(1);
	DelegateBase second;
	second.EmplaceCallable([](void*) { return static_cast<void*>(nullptr); });
	second._payload[0] = reinterpret_cast<void*>(2);
	ASSERT_EQ(state.RegisterObjectSubstitution(first), nullptr);
	EXPECT_EQ(state._substitution._payload[0], first._payload[0]);
	ASSERT_EQ(state.RegisterObjectSubstitution(second), nullptr);
	EXPECT_EQ(state._substitution._payload[0], second._payload[0]);
	EXPECT_EQ(state._substitution._manager, second._manager);
	// Source and destination are the same delegate here. An implementation that cleared the held
	// callable before copying would lose it, so the payload must still be 2 afterwards.
	ASSERT_EQ(state.RegisterObjectSubstitution(state._substitution), nullptr);
	EXPECT_EQ(state._substitution._payload[0], second._payload[0]) << "the held callable again changes nothing";
}

TEST_F(DataSerializeClassTest, OptionsOfAnotherTypeOrMissingReadAsTheirDefaults)
{
	void* options = Make(DATA_DICTIONARY_OBJECT_CLASS_ID);
	ASSERT_NE(options, nullptr);
	// ASSERT_EQ inside the lambda leaves only the lambda; after a failed store the test itself
	// goes on.
	const auto store = [&](const char* key, const DataType* type, const void* value) {
		ASSERT_EQ(documenttest::StoreOption(options, key, type, value), nullptr) << key;
	};
	const Bool yes = true;
	const Int32 one = 1;
	// The two types are wrong for their keys: a Bool where an Id is read, and an Int32 of 1 where
	// a Bool is read. The 1 must not be converted to true.
	store(COMPRESSION_OPTION, GetDeclaredType(boolDataType), &yes);
	store(SORTED_OPTION, GetDeclaredType(declaredInt32Type), &one);
	EXPECT_EQ(ReadIdOption(options, COMPRESSION_OPTION), GetEmptyId()) << "a Bool is no Id";
	EXPECT_FALSE(ReadBoolOption(options, SORTED_OPTION)) << "an Int32 is no Bool";
	EXPECT_FALSE(ReadBoolOption(options, NO_REFERENCES_OPTION)) << "missing";
	EXPECT_EQ(ReadIdOption(nullptr, COMPRESSION_OPTION), GetEmptyId());

	const Id zip("zip.enc");
	// The same keys are stored again with the right types, so this also shows that a later value
	// replaces the earlier one.
	store(COMPRESSION_OPTION, GetDeclaredType(idDataType), &zip);
	store(SORTED_OPTION, GetDeclaredType(boolDataType), &yes);
	EXPECT_EQ(ReadIdOption(options, COMPRESSION_OPTION), zip);
	EXPECT_TRUE(ReadBoolOption(options, SORTED_OPTION));
}

TEST_F(DataSerializeClassTest, TheFormatHeaderNamesBothRegistriesAndTheSixClasses)
{
	// Factory ids name a registry before the colon and the format after it, while class ids have
	// no colon. Only the declared id is read, so no row needs its declaration to resolve to an
	// object.
	const struct
	{
		ObjectDeclaration& _declaration;
		const char* _id;
	} rows[] = {
		{binaryWriterFactory, "tarvo.DataFormatWriterFactories:binary"},
		{jsonWriterFactory, "tarvo.DataFormatWriterFactories:json"},
		{xmlWriterFactory, "tarvo.DataFormatWriterFactories:xml"},
		{binaryReaderFactory, "tarvo.DataFormatReaderFactories:binary"},
		{jsonReaderFactory, "tarvo.DataFormatReaderFactories:json"},
		{xmlReaderFactory, "tarvo.DataFormatReaderFactories:xml"},
		{dataFormatWriterBinaryClass, "tarvo.DataFormatWriterBinaryClass"},
		{dataFormatWriterJsonClass, "tarvo.DataFormatWriterJsonClass"},
		{dataFormatWriterXmlClass, "tarvo.DataFormatWriterXmlClass"},
		{dataFormatReaderBinaryClass, "tarvo.DataFormatReaderBinaryClass"},
		{dataFormatReaderJsonClass, "tarvo.DataFormatReaderJsonClass"},
		{dataFormatReaderXmlClass, "tarvo.DataFormatReaderXmlClass"},
	};
	for (const auto& row : rows)
		EXPECT_STREQ(row._declaration._id.GetCString(), row._id);
}

} // namespace
} // namespace tarvo::initializationtest
