// Identifiers through "tarvo.UuidInterface#1" after the object model's start:
// the strict text form and its refusals, bytes, order and hash, the empty
// default object, generation (also without random bytes or memory) and the
// reference type in "tarvo.DataTypes". A process starts the object model once.
#include <cerrno>
#include <cstring>
#include <set>
#include <string>
#include <vector>

#include "datatypes/recordingserializer.h"
#include "implementation/datatypes/dataregistration.h"
#include "objectmodel/objectmodelfixture.h"
#include "sys_linux/kernelrandom.h"
#include "tarvo/baseref.h"
#include "tarvo/datatypelib.h"
#include "tarvo/errorbase.h"
#include "tarvo/parametrictype.h"
#include "tarvo/uuid.h"
#include "tarvo/valuekind.h"

namespace tarvo
{
namespace
{

// Exercises identifier objects through their interface table and their registered type. An object
// is either valid or empty; an empty one stores the error that emptied it and hands it out when
// its bytes are asked for. Setting bytes or generating a new value makes it valid again. The
// allocating calls return objects without a reference, so the tests add one and give it back
// through Release. Further tests swap the random source or refuse allocations to tell an empty
// object from no object.
constexpr const char* VALID_TEXT = "123e4567-e89b-12d3-a456-426614174000";
constexpr const char* ILLEGAL_ARGUMENT_CLASS = "net.tarvo.error.IllegalArgumentErrorImpl";

class UuidTest : public initializationtest::ObjectModelFixture
{
protected:
	// A new object (one reference) set from the text; the setting's error is kept.
	UuidObject* FromText(const char* text)
	{
		String* string = MakeText(text);
		// A refused text still gives an object, only an empty one; null means that memory was
		// missing. Tests rely on this to get empty objects from wrong texts. The reference added
		// below is the caller's.
		UuidObject* uuid = uuidInterfaceTable.AllocFromString(TARVO_SOURCE_LOCATION, string);
		ReleaseStringRef(string);
		EXPECT_NE(uuid, nullptr);
		AddReference(uuid);
		return uuid;
	}

	static void Release(UuidObject* uuid)
	{
		// The count is lowered here, and the interface's Free is handed along for the object whose
		// last reference goes. Null is accepted, so results can be passed unchecked.
		if (uuid)
			ReleaseCountedBlock(uuid, uuidInterfaceTable.Free);
	}

	// An empty identifier and a null one both leave the text null and therefore read "<null>".
	static std::string Text(const UuidObject* uuid)
	{
		String* text = nullptr;
		uuidInterfaceTable.ToString(text, uuid, nullptr);
		return text ? TakeUtf8(text) : "<null>";
	}

	static std::vector<UInt8> Bytes(const UuidObject* uuid)
	{
		// Filled with a value other than zero, so bytes that the copy did not write are not taken
		// for zero bytes of an identifier.
		std::vector<UInt8> bytes(16, 0xEE);
		EXPECT_EQ(uuidInterfaceTable.CopyBytes(uuid, bytes.data(), 16), nullptr);
		return bytes;
	}

	static std::string ClassOf(ErrorMarker error)
	{
		// The marker points to the error reference, so both levels can be null and both are tested
		// before the class is read.
		if (!error || !*error)
			return "<none>";
		return classInterfaceTable.GetId(GetMTable(*error)->_class).GetCString();
	}

	static const DataType* UuidType() { return dataTypeLibTable.FindDataType(Id("tarvo.UuidInterface#1")); }
};

TEST_F(UuidTest, TheTextFormParsesPrintsInUpperCaseAndGivesBytesAndHash)
{
	UuidObject* uuid = FromText(VALID_TEXT);
	EXPECT_FALSE(uuidInterfaceTable.IsEmpty(uuid));
	EXPECT_EQ(Text(uuid), "123E4567-E89B-12D3-A456-426614174000");
	const std::vector<UInt8> bytes = Bytes(uuid);
	EXPECT_EQ(bytes[0], 0x12);
	EXPECT_EQ(bytes[15], 0x00);
	// The hash is pinned to a number, and the type's hash operation is expected to give the same
	// one later, so neither can change unnoticed.
	EXPECT_EQ(uuidInterfaceTable.GetHashCode(uuid), 2698857314861656251u);

	// Upper-case digits parse to the same value.
	UuidObject* upper = FromText("123E4567-E89B-12D3-A456-426614174000");
	EXPECT_EQ(uuidInterfaceTable.Compare(uuid, upper), 0);

	// A copy keeps value and state.
	UuidObject* copy = uuidInterfaceTable.AllocCopy(TARVO_SOURCE_LOCATION, uuid);
	ASSERT_NE(copy, nullptr);
	AddReference(copy);
	EXPECT_EQ(Text(copy), Text(uuid));
	for (UuidObject* u : {uuid, upper, copy})
		Release(u);
}

// Each check refuses at its own location; the object is empty with a zero value.
TEST_F(UuidTest, RefusedTextsEmptyTheObjectAtTheirCheck)
{
	struct Case
	{
		const char* _text;
		Int _characterSize;
		// Index of the check that should refuse the text: 0 for a wrong length, 1 for a character
		// outside ASCII, 2 for a wrong digit or a misplaced hyphen.
		Int _check;
	};
	// The texts for checks 1 and 2 all have 36 characters, so they pass the length check. The
	// non-ASCII ones cover the character sizes 1, 2 and 4: a size of 1 alone does not mean ASCII.
	// In the last text a hyphen stands where a digit belongs.
	const Case cases[] = {
		{"{123e4567-e89b-12d3-a456-426614174000}", 1, 0},
		{"123e4567e89b12d3a456426614174000", 1, 0},
		{"", 1, 0},
		{"123e4567-e89b-12d3-a456-42661417400\xC3\xA9", 1, 1},
		{"123e4567-e89b-12d3-a456-42661417400\xD0\x96", 2, 1},
		{"123e4567-e89b-12d3-a456-42661417400\xF0\x9F\x98\x80", 4, 1},
		{"123e4567+e89b-12d3-a456-426614174000", 1, 2},
		{"123e4567-e89b-12d3-a456-42661417400g", 1, 2},
		{"123e4567-e89b-12d3-a456-4266141740-0", 1, 2},
	};
	// Collects the source lines of the errors by check. One line in each set shows that texts of
	// one kind are refused at the same place, and the comparisons at the end show that the three
	// places differ.
	std::set<Int> locations[3];
	for (const Case& c : cases)
	{
		SCOPED_TRACE(c._text);
		// Starting from a valid object proves that the refusal itself empties it and clears its
		// value.
		UuidObject* uuid = FromText(VALID_TEXT);
		String* text = MakeText(c._text);
		EXPECT_EQ(stringInterfaceTable.GetCharacterSize(text), c._characterSize);
		const ErrorMarker error = uuidInterfaceTable.SetFromString(uuid, text);
		ReleaseStringRef(text);
		ASSERT_NE(error, nullptr);
		EXPECT_EQ(ClassOf(error), ILLEGAL_ARGUMENT_CLASS);
		// The errors carry no message, so the location is what tells the checks apart.
		EXPECT_EQ((*error)->GetMessage(), nullptr);
		const SourceLocation* location = (*error)->GetLocation();
		ASSERT_NE(location, nullptr);
		EXPECT_NE(std::strstr(location->_file, "uuid_impl"), nullptr) << location->_file;
		locations[c._check].insert(location->GetLine());
		EXPECT_TRUE(uuidInterfaceTable.IsEmpty(uuid));
		EXPECT_EQ(Text(uuid), "<null>");
		// Setting no bytes makes it valid again and shows the value kept.
		EXPECT_EQ(uuidInterfaceTable.SetFromBytes(uuid, nullptr, 0), nullptr);
		EXPECT_EQ(Bytes(uuid), std::vector<UInt8>(16, 0));
		Release(uuid);
	}
	for (const std::set<Int>& check : locations)
		EXPECT_EQ(check.size(), 1u);
	EXPECT_NE(*locations[0].begin(), *locations[1].begin());
	EXPECT_NE(*locations[1].begin(), *locations[2].begin());
	EXPECT_NE(*locations[0].begin(), *locations[2].begin());
}

TEST_F(UuidTest, EmptyObjectsAndNullReferencesOrderFirstAndBytesKeepTheirBounds)
{
	UuidObject* valid = FromText(VALID_TEXT);
	// This text has the wrong length, so the object stays empty and stores an illegal-argument
	// error, which is read back below.
	UuidObject* empty = FromText("not an identifier");
	UuidObject* other = FromText("00000000-0000-0000-0000-0000000000ff");
	UuidObject* high = FromText("ff000000-0000-0000-0000-000000000000");
	EXPECT_TRUE(uuidInterfaceTable.IsEmpty(nullptr));
	EXPECT_EQ(Text(nullptr), "<null>");
	EXPECT_EQ(uuidInterfaceTable.GetHashCode(empty), 0u);
	EXPECT_EQ(uuidInterfaceTable.GetHashCode(nullptr), 0u);
	struct Order
	{
		const UuidObject* _a;
		const UuidObject* _b;
		Int32 _expected;
	};
	// Empty and null count as equal and come before each valid value. Bytes compare as unsigned:
	// the value starting with 0xFF is greater than the one starting with 0x12, while signed bytes
	// would reverse them.
	const Order orders[] = {
		{empty, valid, -1}, {valid, nullptr, 1}, {empty, nullptr, 0}, {empty, empty, 0}, {nullptr, valid, -1},
		{valid, valid, 0}, {other, valid, -1}, {high, valid, 1}, {valid, high, -1},
	};
	for (const Order& o : orders)
		EXPECT_EQ(uuidInterfaceTable.Compare(o._a, o._b), o._expected) << Text(o._a) << " " << Text(o._b);

	// An empty object answers its own error.
	UInt8 buffer[32] = {};
	// The answer is the error stored when the text was refused. A null reference has nothing
	// stored and gets an illegal-state error instead.
	const ErrorMarker stored = uuidInterfaceTable.CopyBytes(empty, buffer, 16);
	ASSERT_NE(stored, nullptr);
	EXPECT_EQ(ClassOf(stored), ILLEGAL_ARGUMENT_CLASS);
	EXPECT_EQ(ClassOf(uuidInterfaceTable.CopyBytes(nullptr, buffer, 16)), "net.tarvo.error.IllegalStateErrorImpl");

	// Up to 16 bytes copy; more fail and change nothing.
	std::memset(buffer, 0xAA, sizeof(buffer));
	// The first eight bytes are 12 3E 45 67 E8 9B 12 D3, so index 7 holds 0xD3 and index 8 keeps
	// the fill value.
	EXPECT_EQ(uuidInterfaceTable.CopyBytes(valid, buffer, 8), nullptr);
	EXPECT_EQ(buffer[0], 0x12);
	EXPECT_EQ(buffer[7], 0xD3);
	EXPECT_EQ(buffer[8], 0xAA);
	std::memset(buffer, 0xAA, sizeof(buffer));
	// Asking for too many bytes copies none, not the first 16. It also leaves the object valid,
	// unlike a refused set.
	EXPECT_EQ(ClassOf(uuidInterfaceTable.CopyBytes(valid, buffer, 32)), ILLEGAL_ARGUMENT_CLASS);
	EXPECT_EQ(buffer[0], 0xAA);
	EXPECT_FALSE(uuidInterfaceTable.IsEmpty(valid));

	// Four bytes replace the first four and make an empty object valid.
	const UInt8 four[4] = {1, 2, 3, 4};
	EXPECT_EQ(uuidInterfaceTable.SetFromBytes(valid, four, 4), nullptr);
	EXPECT_EQ(Text(valid), "01020304-E89B-12D3-A456-426614174000");
	const UInt8 seventeen[17] = {9, 9, 9, 9, 9, 9, 9, 9, 9, 9, 9, 9, 9, 9, 9, 9, 9};
	// One byte more than fits. The refusal empties the object but keeps its bytes, whereas a
	// refused text zeroes them; setting zero bytes afterwards makes the old value visible again.
	EXPECT_EQ(ClassOf(uuidInterfaceTable.SetFromBytes(valid, seventeen, 17)), ILLEGAL_ARGUMENT_CLASS);
	EXPECT_TRUE(uuidInterfaceTable.IsEmpty(valid));
	EXPECT_EQ(uuidInterfaceTable.SetFromBytes(valid, nullptr, 0), nullptr);
	EXPECT_EQ(Text(valid), "01020304-E89B-12D3-A456-426614174000") << "the refused bytes changed nothing";

	// Fewer than 16 bytes leave the rest of a new object zero.
	UuidObject* partial = uuidInterfaceTable.AllocFromBytes(TARVO_SOURCE_LOCATION, four, 4);
	ASSERT_NE(partial, nullptr);
	AddReference(partial);
	EXPECT_EQ(Text(partial), "01020304-0000-0000-0000-000000000000");
	for (UuidObject* u : {valid, empty, other, high, partial})
		Release(u);
}

TEST_F(UuidTest, GeneratedIdentifiersAreRandomVersionFourAndDistinct)
{
	UuidObject* first = uuidInterfaceTable.Alloc(TARVO_SOURCE_LOCATION);
	UuidObject* second = uuidInterfaceTable.Alloc(TARVO_SOURCE_LOCATION);
	ASSERT_NE(first, nullptr);
	ASSERT_NE(second, nullptr);
	AddReference(first);
	AddReference(second);
	EXPECT_NE(uuidInterfaceTable.Compare(first, second), 0);

	std::set<std::vector<UInt8>> seen;
	// Of the 128 bits 6 are fixed, which leaves 122 random ones. A repeat among 100000 values is
	// practically impossible, so a smaller set means that the generator repeats itself.
	for (int i = 0; i < 100000; ++i)
	{
		// Replaces the value in place, so one object serves all rounds without further allocations
		// by the test.
		uuidInterfaceTable.CreateId(first);
		const std::vector<UInt8> bytes = Bytes(first);
		// Version 4 is the upper half of byte 6. The top two bits of byte 8 are 10 for the
		// variant, so that byte lies between 0x80 and 0xBF.
		ASSERT_EQ(bytes[6] >> 4, 4);
		ASSERT_EQ(bytes[8] >> 6, 2);
		seen.insert(bytes);
	}
	EXPECT_EQ(seen.size(), 100000u);

	// An empty object becomes valid again.
	String* wrong = MakeText("x");
	EXPECT_NE(uuidInterfaceTable.SetFromString(second, wrong), nullptr);
	ReleaseStringRef(wrong);
	uuidInterfaceTable.CreateId(second);
	EXPECT_FALSE(uuidInterfaceTable.IsEmpty(second));

	String* text = nullptr;
	ASSERT_NE(uuidInterfaceTable.CreateUuidString(text), nullptr);
	const std::string made = TakeUtf8(text);
	ASSERT_EQ(made.size(), 36u) << made;
	for (size_t i = 0; i < made.size(); ++i)
	{
		// The groups have 8, 4, 4, 4 and 12 digits, which puts the hyphens at 8, 13, 18 and 23.
		if (i == 8 || i == 13 || i == 18 || i == 23)
			EXPECT_EQ(made[i], '-') << made;
		else
			EXPECT_TRUE(std::strchr("0123456789ABCDEF", made[i])) << made;
	}
	Release(first);
	Release(second);
}

// Without random bytes nothing reports success; without memory nothing is made.
TEST_F(UuidTest, NoRandomBytesGivesAnErrnoErrorAndNoMemoryNoObject)
{
	UuidObject* uuid = FromText(VALID_TEXT);
	// The random source is a replaceable function pointer shared by the whole process. It is put
	// back before the first assertion, because an ASSERT that fails returns at once and would
	// leave the failing source in place.
	auto* const saved = internal::getRandom;
	internal::getRandom = [](void*, size_t, unsigned int) -> ssize_t {
		// Fails the way the system call does, with -1 and the reason in errno; the same code is
		// expected in the stored error.
		errno = ENOSYS;
		return -1;
	};
	uuidInterfaceTable.CreateId(uuid);
	UuidObject* made = uuidInterfaceTable.Alloc(TARVO_SOURCE_LOCATION);
	// The text starts with a value so that null afterwards shows that the failed call removed it.
	String* text = MakeText("replaced");
	uuidInterfaceTable.CreateUuidString(text);
	internal::getRandom = saved;
	EXPECT_EQ(text, nullptr);
	// Missing random bytes still give an object, though an empty one. Only missing memory gives
	// null, as the calls further down show.
	ASSERT_NE(made, nullptr);
	AddReference(made);
	// One object was valid before the failed generation and the other was made during it; both
	// must end up empty with the errno error stored.
	for (UuidObject* u : {uuid, made})
	{
		EXPECT_TRUE(uuidInterfaceTable.IsEmpty(u));
		UInt8 buffer[16];
		const ErrorMarker error = uuidInterfaceTable.CopyBytes(u, buffer, 16);
		ASSERT_NE(error, nullptr);
		EXPECT_NE(FindInterfaceBlock(*error, errnoErrorInterfaceDeclaration), nullptr);
		EXPECT_EQ((*error)->PrivateGetCode(), ENOSYS);
	}

	// Made before allocations are refused, so that the refused one belongs to the identifier and
	// not to its text.
	String* valid = MakeText(VALID_TEXT);
	const Int live = _allocator.GetLiveBlockCount();
	// Each call gets its own single refusal, and the block count afterwards shows that none of the
	// four left anything behind.
	_allocator.FailNextAllocations(1);
	EXPECT_EQ(uuidInterfaceTable.Alloc(TARVO_SOURCE_LOCATION), nullptr);
	_allocator.FailNextAllocations(1);
	EXPECT_EQ(uuidInterfaceTable.AllocCopy(TARVO_SOURCE_LOCATION, uuid), nullptr);
	_allocator.FailNextAllocations(1);
	EXPECT_EQ(uuidInterfaceTable.AllocFromString(TARVO_SOURCE_LOCATION, valid), nullptr);
	_allocator.FailNextAllocations(1);
	EXPECT_EQ(uuidInterfaceTable.AllocFromBytes(TARVO_SOURCE_LOCATION, nullptr, 0), nullptr);
	EXPECT_EQ(_allocator.GetLiveBlockCount(), live);

	const DataType* type = UuidType();
	ASSERT_NE(type, nullptr);
	_allocator.FailNextAllocations(1);
	// Through the type the failure is reported as an error beside the null value, not by null
	// alone.
	const CreatedValue refused = type->_operations.Create(type);
	EXPECT_EQ(refused._value, nullptr);
	EXPECT_EQ(ClassOf(refused._error), "net.tarvo.error.OutOfMemoryErrorImpl");
	ReleaseStringRef(valid);
	Release(uuid);
	Release(made);
}

TEST_F(UuidTest, TheReferenceTypeOrdersHashesDescribesAndCreatesFreshValues)
{
	const DataType* type = UuidType();
	ASSERT_NE(type, nullptr);
	EXPECT_EQ(type->_size, 1);
	EXPECT_EQ(type->_alignment, 1);
	// Checked against the named flags and then against the plain number, so a change in the value
	// of a constant shows as well.
	EXPECT_EQ(type->_flags, VALUEKIND::INTERFACE | VALUEKIND::BOX_INLINE);
	EXPECT_EQ(type->_flags, UInt(0x20000000000020));

	UuidObject* a = FromText(VALID_TEXT);
	UuidObject* b = FromText("ff000000-0000-0000-0000-000000000000");
	UuidObject* none = nullptr;
	// The operations get the address of a reference. The reference may itself be null, as with
	// none, and then comes before a valid one.
	EXPECT_TRUE(type->_operations.IsEqual(type, &a, &a, 0));
	EXPECT_FALSE(type->_operations.IsEqual(type, &a, &b, 0));
	EXPECT_EQ(type->_operations.Compare(type, &a, &b), -1);
	EXPECT_EQ(type->_operations.Compare(type, &a, &none), 1);
	EXPECT_EQ(type->_operations.GetHashCode(type, &a), 2698857314861656251u);
	String* text = nullptr;
	type->_operations.ToString(text, type, &a, nullptr);
	EXPECT_EQ(TakeUtf8(text), "123E4567-E89B-12D3-A456-426614174000");

	// One reference more and one less through the type.
	type->_operations.AddReference(type, &a);
	// The pair leaves the count as it was: a is still held here and is released once at the end.
	type->_operations.RemoveReference(type, &a);

	testing::RecordingSerializer serializer;
	// The recorded elements are static and shared by all recorders, so they are reset before each
	// use.
	testing::RecordingSerializer::Restart();
	EXPECT_EQ(type->_operations.DescribeIO(type, static_cast<DataSerializer*>(serializer._object.Get())), nullptr);
	ASSERT_EQ(testing::RecordingSerializer::elements.size(), 1u);
	const auto& element = testing::RecordingSerializer::elements[0];
	EXPECT_EQ(element._name, "_uuid");
	EXPECT_EQ(element._type, GetPointerType(dataTypeLibTable.FindDataType(Id("tarvo.UChar"))));
	EXPECT_EQ(element._offset, 0);
	EXPECT_EQ(element._access, nullptr);
	EXPECT_EQ(element._flags, 0u);
	// The serializer's answer is the result.
	testing::RecordingSerializer::Restart(0);
	// The address of the recorder's own failure is expected, so the error must come back as it is
	// and not be replaced.
	EXPECT_EQ(uuidInterfaceTable.DescribeIO(reinterpret_cast<DataSerializeObject*>(serializer._object.Get())), &testing::RecordingSerializer::failure);

	// Create gives a newly generated identifier, not an empty one, and like the Alloc calls leaves
	// the first reference to the caller.
	const CreatedValue created = type->_operations.Create(type);
	ASSERT_EQ(created._error, nullptr);
	auto* fresh = static_cast<UuidObject*>(created._value);
	ASSERT_NE(fresh, nullptr);
	AddReference(fresh);
	EXPECT_FALSE(uuidInterfaceTable.IsEmpty(fresh));
	Release(fresh);
	Release(a);
	Release(b);
}

} // namespace
} // namespace tarvo
