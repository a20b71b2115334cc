// The reference class: a view on a DataDictionary variable that someone else
// owns, writable or read-only, and what it does without a variable.
#include <string>

#include "dictionaries/dictionaryobjectfixture.h"
#include "tarvo/baseref.h"
#include "tarvo/staticzeroblock.h"

namespace tarvo::dictionaryobjecttest
{
namespace
{

using ReferenceMethods = DataDictionaryReferenceObjectMethods;

// Keeps one reference object and two record variables that the test itself owns. A test hands the
// address of a variable to the object through Init or InitReadOnly, acts through the object, and
// then reads the variable directly to see what really happened.
class ReferenceObjectTest : public DictionaryObjectFixture
{
protected:
	void SetUp() override
	{
		_object = New(DATA_DICTIONARY_OBJECT_REFERENCE_CLASS_ID);
		ASSERT_NE(_object, nullptr);
	}

	void TearDown() override
	{
		// The pointer is not cleared after the release, so SetUp has to run before TearDown is
		// called again.
		if (_object)
			ReleaseObjectRef(_object);
		// Each variable is set to null before its record is released, so a TearDown called by hand
		// leaves nothing for the final one to release again.
		for (DataDictionaryRecord** variable : {&_variable, &_other})
			if (*variable)
				ReleaseDataDictionaryRef(std::exchange(*variable, nullptr));
	}

	static ErrorMarker InitReadOnly(void* object, DataDictionaryRecord* const* variable)
	{
		return CallObjectFunction<ReferenceMethods::InitReadOnlyMethod, ErrorMarker>(object, dataDictionaryReferenceObjectInterfaceDeclaration,
			ReferenceMethods::INIT_READ_ONLY, ErrorMarker(nullptr), variable);
	}

	// Returns the address of the variable, not the record in it, so tests can compare the result
	// with &_variable.
	static DataDictionaryRecord* const* Container(void* object)
	{
		return CallObjectFunction<ReferenceMethods::GetDataContainerMethod, DataDictionaryRecord* const*>(object,
			dataDictionaryReferenceObjectInterfaceDeclaration, ReferenceMethods::GET_DATA_CONTAINER, nullptr);
	}

	// The variable holds a record with key -> value added.
	static void Put(DataDictionaryRecord*& variable, Int32 key, Int32 value)
	{
		// The variable is passed by reference because this call may put another record into it. A
		// failing ASSERT here only leaves Put; the calling test goes on.
		ASSERT_NE(MakeDataDictionaryWritable(&variable, false), nullptr);
		ASSERT_EQ(SetDictionaryData(variable, Int32Data(key), Int32Data(value)), nullptr);
	}

	// Looks the key up in the record without going through the object under test. The result is -1
	// for a null record, a failed lookup or a value that is not an Int32, so tests must not store
	// -1 as a real value.
	static Int32 Read(const DataDictionaryRecord* variable, Int32 key)
	{
		if (!variable)
			return -1;
		// The key needs a name of its own because ConstDataPtr below points into it during the
		// lookup.
		const Data keyData = Int32Data(key);
		Result<Data> out{};
		GetDictionaryData(out, variable, ConstDataPtr{keyData.GetType(), keyData.GetTypedPtr(keyData.GetType())});
		const DataType* type = GetDeclaredType(declaredInt32Type);
		return out._error || out._value.GetType() != type ? -1 : *static_cast<const Int32*>(out._value.GetTypedPtr(type));
	}

	static std::string ErrorText(ErrorMarker error) { return error && *error ? Text(*error) : "none"; }

	void* _object = nullptr;
	DataDictionaryRecord* _variable = nullptr;
	DataDictionaryRecord* _other = nullptr;
};

// How a row sets up the object: no init call at all, InitReadOnly, or Init.
enum class POINTER
{
	NONE,
	READ_ONLY,
	WRITABLE,
};

// The expected outcome of one call. A null kind means success, and then line and message are
// ignored.
struct ErrorRow
{
	const ObjectInterfaceDeclaration* kind;
	Int line;
	// The start of the error's text; null: no message to check.
	const char* message;
};

struct StateRow
{
	POINTER pointer;
	ErrorRow set;
	ErrorRow get;
	ErrorRow erase;
	// After Reset the entry is still there.
	Bool resetKeepsEntry;
	Bool empty;
	// The word "entries" is a marker, replaced in the check by the text of the record in the
	// variable; other values are compared as they stand.
	std::string text;
};

TEST_F(ReferenceObjectTest, MethodsByPointerState)
{
	const ErrorRow none{nullptr, 0, nullptr};
	const StateRow rows[] = {
		{POINTER::NONE, {&nullptrErrorInterfaceDeclaration, 391, nullptr}, {&nullptrErrorInterfaceDeclaration, 400, nullptr},
			{&nullptrErrorInterfaceDeclaration, 407, nullptr}, true, true, ""},
		{POINTER::READ_ONLY, {&illegalStateErrorInterfaceDeclaration, 393, "SetData is not allowed for const object."}, none,
			{&illegalStateErrorInterfaceDeclaration, 409, "EraseData is not allowed for const object."}, true, false, "entries"},
		{POINTER::WRITABLE, none, none, none, false, false, "entries"},
	};
	for (const StateRow& row : rows)
	{
		SCOPED_TRACE(int(row.pointer));
		// Each row starts from a new object and an empty variable, so entries stored by the
		// previous row cannot leak into this one.
		TearDown();
		SetUp();
		// The entry goes in before the object learns of the variable, and in the NONE row it never
		// does: there the object reports empty although the variable holds 1 -> 10.
		Put(_variable, 1, 10);
		if (row.pointer == POINTER::READ_ONLY)
		{
			ASSERT_EQ(InitReadOnly(_object, &_variable), nullptr);
		}
		else if (row.pointer == POINTER::WRITABLE)
		{
			ASSERT_EQ(Init(_object, &_variable), nullptr);
		}

		EXPECT_EQ(IsEmpty(_object), row.empty);
		EXPECT_EQ(Text(_object), row.text == "entries" ? RecordText(*_variable) : row.text);
		// The return for an expected success leaves only this lambda, so the remaining checks of
		// the row still run.
		const auto check = [](ErrorMarker error, const ErrorRow& expected, const char* what) {
			if (!expected.kind)
			{
				EXPECT_EQ(error, nullptr) << what << ": " << ErrorText(error);
				return;
			}
			EXPECT_TRUE(IsErrorOf(error, *expected.kind)) << what << ": " << ErrorText(error);
			EXPECT_EQ(FileOf(error), "datadictionaryobject_impl") << what;
			EXPECT_EQ(LineOf(error), expected.line) << what;
			if (expected.message)
			{
				// rfind with start position 0 can match only at the beginning, which makes this a
				// prefix test: 0 when the text starts with the message, npos otherwise.
				EXPECT_EQ(ErrorText(error).rfind(expected.message, 0), 0u) << what << ": " << ErrorText(error);
			}
		};
		check(Set(_object, 2, 20), row.set, "SetData");
		const Result<Data> got = Get(_object, Int32Data(1));
		check(got._error, row.get, "GetData");
		if (!row.get.kind)
		{
			EXPECT_EQ(GetInt32(_object, 1), 10);
		}
		EXPECT_EQ(Read(_variable, 2), row.set.kind ? -1 : 20) << "the owner sees what was stored";
		check(Erase(_object, 2), row.erase, "EraseData");
		// Key 2 is gone in every row, for different reasons: the writable object stored 20 and
		// erased it, the other two never stored it.
		EXPECT_EQ(Read(_variable, 2), -1);

		DataDictionaryIterator iterator{};
		// A marker set beforehand, so that an InitIterator call that writes nothing can be told
		// from one that sets the mode.
		iterator._kind = 9;
		CallObjectMethod<Methods::InitIteratorMethod>(_object, dataDictionaryObjectInterfaceDeclaration, Methods::INIT_ITERATOR, &iterator,
			false);
		EXPECT_EQ(iterator._kind, row.pointer == POINTER::NONE ? 9 : Int32(DICTIONARYMODE::FAST)) << "no pointer leaves it untouched";

		// Reset gives no result to check, so the variable has to show the effect: key 1 reads -1
		// after a writable reset and still 10 in the other rows.
		Reset(_object);
		EXPECT_EQ(Read(_variable, 1), row.resetKeepsEntry ? 10 : -1);
	}
}

TEST_F(ReferenceObjectTest, ContainerAndInitWithoutAVariable)
{
	// Before any init the object gives the address of a static null pointer, so a caller may
	// dereference the container without a check and finds no record.
	DataDictionaryRecord* const* container = Container(_object);
	ASSERT_NE(container, nullptr);
	EXPECT_EQ(container, &GetStaticZeroValue<DataDictionaryRecord*>());
	EXPECT_EQ(*container, nullptr);

	ASSERT_EQ(Init(_object, &_variable), nullptr);
	EXPECT_EQ(Container(_object), &_variable);
	const ErrorMarker writable = Init(_object, nullptr);
	EXPECT_TRUE(IsErrorOf(writable, nullptrErrorInterfaceDeclaration));
	EXPECT_EQ(LineOf(writable), 355);
	// This failing call must not switch the object to read-only either, which the Set at the end
	// proves.
	const ErrorMarker readOnly = InitReadOnly(_object, nullptr);
	EXPECT_TRUE(IsErrorOf(readOnly, nullptrErrorInterfaceDeclaration));
	EXPECT_EQ(LineOf(readOnly), 366);
	EXPECT_EQ(Container(_object), &_variable) << "the earlier variable is kept";
	EXPECT_EQ(Set(_object, 1, 1), nullptr) << "and it is still writable";
}

TEST_F(ReferenceObjectTest, WritingGivesTheVariableARecordOfItsOwn)
{
	ASSERT_EQ(Init(_object, &_variable), nullptr);
	ASSERT_EQ(_variable, nullptr);
	ASSERT_EQ(Set(_object, 1, 10), nullptr);
	ASSERT_NE(_variable, nullptr) << "a variable without a record gets one";
	EXPECT_EQ(Read(_variable, 1), 10);

	// Shared with another holder: the variable gets a private copy.
	_other = _variable;
	// Gives _other a reference of its own. It makes the record shared, which forces the copy on
	// the next write, and it balances the two releases in TearDown.
	AddReference(_other);
	ASSERT_EQ(Set(_object, 2, 20), nullptr);
	EXPECT_NE(_variable, _other);
	EXPECT_EQ(Read(_variable, 2), 20);
	EXPECT_EQ(Read(_other, 2), -1) << "the other holder is unchanged";
	EXPECT_EQ(Read(_other, 1), 10);
}

TEST_F(ReferenceObjectTest, AVariableThatCannotBeMadeWritableGivesTheSharedNullptrError)
{
	ASSERT_EQ(Init(_object, &_variable), nullptr);
	// The record arrives after Init, yet the object works with it, because it keeps the address of
	// the variable and not the record of that moment.
	Put(_variable, 1, 10);
	_other = _variable;
	AddReference(_other);
	const ErrorMarker shared = PrivateGetNullReturnError(0);
	for (const bool erase : {false, true})
	{
		SCOPED_TRACE(erase ? "EraseData" : "SetData");
		// The record has two holders, so a write needs a copy first; failing one allocation stops
		// that copy.
		_allocator.FailNextAllocations(1);
		const ErrorMarker error = erase ? Erase(_object, 1) : Set(_object, 2, 20);
		_allocator.StopFailing();
		ASSERT_NE(error, nullptr);
		// Compares what the markers point at, so it has to be the same shared error and not just
		// one of the same kind.
		EXPECT_EQ(*error, *shared);
		EXPECT_EQ(_variable, _other) << "the shared record stays in the variable";
	}
	_allocator.FailNextAllocations(1);
	Reset(_object);
	_allocator.StopFailing();
	EXPECT_EQ(Read(_variable, 1), 10) << "a reset that cannot copy changes nothing";
}

TEST_F(ReferenceObjectTest, EqualityAndHashFollowTheVariable)
{
	void* second = New(DATA_DICTIONARY_OBJECT_REFERENCE_CLASS_ID);
	void* plain = New(DATA_DICTIONARY_OBJECT_CLASS_ID);
	ASSERT_NE(second, nullptr);
	ASSERT_NE(plain, nullptr);
	ASSERT_EQ(Init(_object, &_variable), nullptr);
	ASSERT_EQ(Init(second, &_other), nullptr);
	EXPECT_TRUE(IsEqual(_object, second)) << "variables without a record";
	EXPECT_TRUE(IsEqual(_object, nullptr));

	// Init may be repeated: second now leaves _other and points at the variable of _object.
	ASSERT_EQ(Init(second, &_variable), nullptr);
	ASSERT_EQ(Set(_object, 1, 10), nullptr);
	EXPECT_TRUE(IsEqual(_object, second)) << "one variable";
	EXPECT_EQ(HashCode(_object), HashCode(second));
	ASSERT_EQ(Set(plain, 1, 10), nullptr);
	// Both hold 1 -> 10, but a reference and a plain dictionary are not equal, whichever side is
	// asked.
	EXPECT_FALSE(IsEqual(_object, plain));
	EXPECT_FALSE(IsEqual(plain, _object));

	const CreatedObject copy = CloneObject(_object);
	ASSERT_EQ(copy._error, nullptr);
	// Takes a reference on the copy, which the release below gives back.
	AddReference(copy._object);
	EXPECT_EQ(Container(copy._object), &_variable) << "a copy points at the same variable";
	ReleaseObjectRef(copy._object);
	ReleaseObjectRef(second);
	ReleaseObjectRef(plain);
	EXPECT_EQ(Read(_variable, 1), 10) << "destroying the objects leaves the variable alone";
}

} // namespace
} // namespace tarvo::dictionaryobjecttest
