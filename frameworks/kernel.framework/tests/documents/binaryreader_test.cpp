// The binary reader on the started object model: made by the "binary"
// factory over byte streams, reading the golden documents and crafted ones,
// the writer's documents back, and refusing bad input with clear errors.
#include <cstring>
#include <string>
#include <utility>
#include <vector>

#include "binaryreaderfixture.h"
#include "documentbytes.h"
#include "documentoptions.h"
#include "implementation/datatypes/dataregistration.h"
#include "implementation/datatypes/datatypelib_impl.h"
#include "implementation/documents/dataserialize_impl.h"
#include "implementation/documents/serializedmembers.h"
#include "implementation/strings/xstring_valuetypes.h"
#include "tarvo/array.h"
#include "tarvo/coreobjectinterfaces.h"
#include "tarvo/data.h"
#include "tarvo/datadictionaryobject.h"
#include "tarvo/parametrictype.h"
#include "tarvo/stringrecord.h"
#include "tarvo/testkit/smallstack.h"
#include "tarvo/testkit/stdoutcapture.h"

namespace tarvo::documenttest::readertest
{
namespace
{

// Passes no access function, so containers cannot be described with it. The mask and the value
// matter for IF members only, which is why they default to 0.
ErrorMarker Describe(DataSerializer* stream, const char* name, const DataType* type, Int offset, UInt32 flags = 0, UInt mask = 0,
	UInt value = 0)
{
	return DescribeMember(stream, {name, type, offset, nullptr, flags, mask, value});
}

using BinaryReaderTest = BinaryReaderFixture;

// One byte a call and loads as large as the stream gives.
constexpr Int CHUNKS[] = {Int(1) << 30, 1};

TEST_F(BinaryReaderTest, TheFactoryMakesAReaderOfTheClass)
{
	void* reader = MakeReader(NewInput(""));
	ASSERT_NE(reader, nullptr);
	// The component names are joined into one text, so the search below checks that the four
	// classes are neighbours and in this order, not just that they are present.
	std::string ids;
	const ValueBlock components = classInterfaceTable.GetComponents(GetMTable(reader)->_class);
	const auto* infos = static_cast<const ComponentInfo* const*>(components._first);
	for (Int i = 0; i < components._count; ++i)
		ids += std::string(infos[i]->_descriptor->GetId().GetCString()) + " ";
	EXPECT_NE(ids.find("tarvo.DataDictionaryObjectClass tarvo.DataSerializeBaseClass tarvo.DataSerializeReaderClass "
					   "tarvo.DataFormatReaderBinaryClass "),
		std::string::npos)
		<< ids;
	// The reader is found through five interfaces. The tests below rely on this, as they call it
	// sometimes as a DataSerializer and sometimes as a base reader.
	for (ObjectInterfaceDeclaration* interface : {&dataDictionaryObjectInterfaceDeclaration, &dataFormatBaseReaderInterfaceDeclaration,
			 &dataSerializeInterfaceDeclaration, &dataSerializeReaderInterfaceDeclaration, &dataFormatReaderInterfaceDeclaration})
		EXPECT_NE(FindInterfaceBlock(reader, *interface), nullptr) << interface->_id.GetCString();
	EXPECT_EQ(FindBinaryReader(reader)->_buffer.GetCount(), BinaryReader::BUFFER_SIZE);

	// The block count is taken before a creation that fails for lack of a stream. An equal count
	// afterwards shows that the half-made reader was freed.
	const Int live = _allocator.GetLiveBlockCount();
	ErrorMarker error = nullptr;
	EXPECT_EQ(MakeReaderOn(InputStreamRef(), &error), nullptr);
	EXPECT_EQ(Text(error), "Input stream missing");
	EXPECT_EQ(_allocator.GetLiveBlockCount(), live) << "the new reader went again";
}

// Builds a whole document by hand: mark, word, the identifier "id", the given sections, the end
// mark, a root type without members and its value. The default value is 42 as four little-endian
// bytes, with an explicit length because three of them are zero.
std::string Frame(const std::string& sections, const std::string& typeId = "tarvo.Int32", const std::string& value = std::string("\x2A\0\0\0", 4))
{
	DocumentBytes bytes;
	bytes.U8(0xFF).Text("TARVO").ShortId("id").Text(sections).U8(0xFF).Definition(typeId, 0).Text(value);
	return bytes._bytes;
}

TEST_F(BinaryReaderTest, TheDocumentFrameAndItsFaults)
{
	// A null _close marks a row whose read fails, so its input is not closed. A section is a kind
	// byte, a length and that many bytes: 0x41 with "abc" is skipped, while 0x63 names a
	// conversion. An empty second conversion replaces the first, so the missing "no.such.dec" is
	// not looked up.
	const struct
	{
		const char* _name;
		std::string _bytes;
		const char* _identifier;
		const char* _read;
		const char* _close;
	} rows[] = {
		{"the plain frame", Frame(""), "id", "<success>", "<success>"},
		{"another first byte", "\xFE" + Frame("").substr(1), "id", "Not a binary TARVO file", nullptr},
		{"another identifier", Frame(""), "xx", "File contains identifier id but identifier xx requested", nullptr},
		{"an unknown section", Frame(std::string("\x41\x03") + "abc"), "id", "<success>", "<success>"},
		{"a conversion without entry", Frame(std::string("\x63\x0B") + "no.such.dec"), "id", "Factory is nullptr.", nullptr},
		{"the later of two conversions", Frame(std::string("\x63\x0B") + "no.such.dec" + std::string("\x63\x00", 2)), "id", "<success>",
			"<success>"},
		{"bytes after the document", Frame("") + "12345", "id", "<success>", "Not all bytes of input stream read."},
		{"an unknown type", Frame("", "no.such.type"), "id", "Unknown datatype no.such.type.", nullptr},
		{"input ending inside the value", Frame("").substr(0, Frame("").size() - 1), "id", "Could not read from stream.", nullptr},
	};
	for (const Int chunk : CHUNKS)
		for (const auto& row : rows)
		{
			SCOPED_TRACE(std::string(row._name) + " in chunks of " + std::to_string(chunk));
			void* reader = MakeReader(NewInput(row._bytes, chunk));
			Int32 value = 0;
			EXPECT_EQ(Text(ReadInto(reader, Builtin("tarvo.Int32"), &value, row._identifier)), row._read);
			if (row._close)
			{
				// At one byte a call, the trailing "12345" is still in the stream when the input
				// is closed. With large loads it is already in the buffer, and that is where the
				// close can notice it.
				EXPECT_EQ(value, 42);
				// Bytes behind the document that were never loaded go unnoticed.
				EXPECT_EQ(Text(CloseInput(reader)), chunk == 1 ? "<success>" : row._close);
			}
		}
}

TEST_F(BinaryReaderTest, OneDocumentPerReaderAndOfTheCallersType)
{
	void* reader = MakeReader(NewInput(Frame("")));
	Int32 value = 0;
	ASSERT_EQ(ReadInto(reader, Builtin("tarvo.Int32"), &value, "id"), nullptr);
	// The first read used up this reader. A further document needs a new reader, even if the
	// stream held more bytes.
	EXPECT_EQ(Text(ReadInto(reader, Builtin("tarvo.Int32"), &value, "id")), "Only one ReadDocument allowed at the top level");

	Int other = 5;
	// The root must have exactly the type the caller names. The conversion that lets an Int32
	// member land in an Int64 one does not apply here.
	EXPECT_EQ(Text(ReadInto(MakeReader(NewInput(Frame(""))), Builtin("tarvo.Int64"), &other, "id")), "Datatype doesn't match file content");
	EXPECT_EQ(other, 5) << "nothing written";
	EXPECT_EQ(Text(ReadInto(MakeReader(NewInput(Frame(""))), nullptr, &other, "id")),
		"Illegal argument: Condition root._type != nullptr && root._value != nullptr not fulfilled. ");
}

TEST_F(BinaryReaderTest, ReadDataEOSStopsAndReadsNothing)
{
	void* reader = MakeReader(NewInput("abc"));
	char buffer[4];
	testkit::StdoutCapture capture;
	// The fallback result holds -1 while the method returns 0, so a value of 0 shows that the call
	// reached the reader.
	const Result<Int> read = CallObjectFunction<DataFormatBaseReaderMethods::ReadDataEOSMethod, Result<Int>>(reader,
		dataFormatBaseReaderInterfaceDeclaration, DataFormatBaseReaderMethods::READ_DATA_EOS, Result<Int>{nullptr, -1}, buffer, 1, 3);
	EXPECT_NE(capture.Finish().find("Stop"), std::string::npos);
	EXPECT_EQ(read._error, nullptr);
	EXPECT_EQ(read._value, 0);
}

TEST_F(BinaryReaderTest, ALargeRequestTakesTheBufferedRestThenReadsStraight)
{
	std::string bytes(16284 + 20000, '\0');
	// The i / 256 part shifts the pattern after each 256 bytes, so blocks that were swapped or
	// repeated would not look alike.
	for (size_t i = 0; i < bytes.size(); ++i)
		bytes[i] = char(i * 7 + i / 256);
	InputRecord& record = NewInput(bytes);
	BinaryReader* reader = FindBinaryReader(MakeReader(record));
	std::string first(16284, '\0');
	ASSERT_EQ(reader->ReadBytes(first.data(), Int(first.size())), nullptr);
	// The first load filled the buffer with 16384 bytes, and 16284 of them were taken, which
	// leaves 100.
	EXPECT_EQ(reader->_bufferFill - reader->_bufferPos, 100);
	std::string second(20000, '\0');
	// These 20000 bytes are the 100 left in the buffer and 19900 more that go straight to the
	// target without passing through the buffer.
	ASSERT_EQ(reader->ReadBytes(second.data(), Int(second.size())), nullptr);
	EXPECT_EQ(first + second, bytes);
	EXPECT_EQ(record._reads, 2) << "one load, then one straight read";
	// The buffer must count as empty after the straight read, or the next small read would hand
	// out old bytes.
	EXPECT_EQ(reader->_bufferFill, 0);
	char more = 0;
	// At the end of the input the message depends on the path. A small read fails while loading
	// the buffer and gives the reader's text; a large one passes on the stream's own error.
	EXPECT_EQ(Text(reader->ReadBytes(&more, 1)), "Could not read from stream.");
	std::string tooMuch(20000, '\0');
	EXPECT_NE(Text(reader->ReadBytes(tooMuch.data(), Int(tooMuch.size()))).find("The requested number of bytes could not be read"),
		std::string::npos);
}

// Two Int32 without padding, so that Bytes can compare the whole value.
struct Pair
{
	Int32 _a;
	Int32 _b;
};

ErrorMarker DescribeS(const DataType*, DataSerializer* stream)
{
	return Describe(stream, "a", GetBuiltinDataType(BUILTIN_INT32_INDEX), 0);
}

// The member "a" counts only if x & 0xFF equals 1: 0x101 takes the branch, and 0x102 gives 2 and
// skips it. Bits above the mask do not matter. The IF needs the closing END, or the description is
// refused.
ErrorMarker DescribeCond(const DataType*, DataSerializer* stream)
{
	if (const ErrorMarker error = Describe(stream, "x", GetBuiltinDataType(BUILTIN_INT32_INDEX), 0, DESCRIBEFLAGS::IF, 0xFF, 1))
		return error;
	if (const ErrorMarker error = Describe(stream, "a", GetBuiltinDataType(BUILTIN_INT32_INDEX), 4))
		return error;
	return Describe(stream, nullptr, nullptr, 0, DESCRIBEFLAGS::END);
}

// The member is an owned pointer. The reader frees the old pointee and allocates the new one, so a
// caller must hand in either null or a block from the system allocator.
ErrorMarker DescribePointing(const DataType*, DataSerializer* stream)
{
	return Describe(stream, "p", GetBuiltinDataType(BUILTIN_INT32_INDEX), 0, DESCRIBEFLAGS::POINTER);
}

struct Dynamic
{
	const DataType* _type;
	Int32 _value;
	// Named, so that the value's bytes hold no indeterminate padding.
	Int32 _padding;
};

// "t" has to be described before "v", because the value's type is the one just read into the first
// member. Offset 8 is the place behind that pointer.
ErrorMarker DescribeDynamic(const DataType*, DataSerializer* stream)
{
	if (const ErrorMarker error = Describe(stream, "t", nullptr, 0, DESCRIBEFLAGS::DATATYPE))
		return error;
	return Describe(stream, "v", nullptr, 8, DESCRIBEFLAGS::DYNAMIC_TYPE);
}

// Counts the read hook's codes; the helper instance holds "c".
std::vector<UInt> hookCodes;
// The FINISH hook copies the number here, because the helper instance belongs to the reader and
// cannot be looked at after the read.
Int32 helperValue = 0;

void* NewHelper()
{
	return new Int32(0);
}

// Must undo exactly what NewHelper did, with the same type, since the reader sees the instance as
// a void pointer.
void DeleteHelper(void* instance)
{
	delete static_cast<Int32*>(instance);
}

// Receives the object, the helper instance and a code. The code is either one of the HELPERCODE
// values or the name hash of a member that was just read, so one list shows the order of both.
ErrorMarker RecordHook(void*, void* instance, UInt code)
{
	hookCodes.push_back(code);
	if (code == HELPERCODE::FINISH)
		helperValue = *static_cast<Int32*>(instance);
	return nullptr;
}

// Its address serves as an error marker for the call below; the pointer itself stays null.
ErrorInterface* notUsed = nullptr;

// This works only during a describe run that the reader has started. Outside of one it returns
// "PrepareHelperClass setup missing", as the last test shows.
ErrorMarker PrepareHelper(DataSerializer* stream, UInt32 flags)
{
	return CallObjectFunction<PrepareHelperClassMethod, ErrorMarker>(stream, dataSerializeInterfaceDeclaration,
		DATASERIALIZEMETHOD::PREPARE_HELPER_CLASS, ErrorMarker(&notUsed), &NewHelper, &DeleteHelper, &RecordHook, nullptr, flags);
}

// Of the three members, "a" and "c" report to the hook and "b" does not. "a" and "b" lie in the
// object, while "c" at offset 0 lies in the helper's instance, so its offset does not clash with
// that of "a".
ErrorMarker DescribeHelped(const DataType*, DataSerializer* stream)
{
	if (const ErrorMarker error =
			PrepareHelper(stream, HELPERFLAGS::INIT_BEFORE_READ | HELPERFLAGS::FINISH_AFTER_READ | HELPERFLAGS::VALIDATE_AFTER_DOCUMENT))
		return error;
	if (const ErrorMarker error = Describe(stream, "a", GetBuiltinDataType(BUILTIN_INT32_INDEX), 0, DESCRIBEFLAGS::CALL_HELPER_AFTER_READ))
		return error;
	if (const ErrorMarker error = Describe(stream, "b", GetBuiltinDataType(BUILTIN_INT32_INDEX), 4))
		return error;
	return Describe(stream, "c", GetBuiltinDataType(BUILTIN_INT32_INDEX), 0, DESCRIBEFLAGS::IN_HELPER | DESCRIBEFLAGS::CALL_HELPER_AFTER_READ);
}

// The value's bytes as a comparable text, for the golden table.
template <typename T>
std::string Bytes(const T& value)
{
	// Copies the object's memory, padding included. A type with unnamed padding would give texts
	// that differ between equal values.
	return std::string(reinterpret_cast<const char*>(&value), sizeof(T));
}

TEST_F(BinaryReaderTest, TheGoldenDocumentsReadAsTheirValues)
{
	// The types are registered because the reader looks up the ids it finds in the document. The
	// ids and the member names must therefore match those inside the fixtures.
	const DataType& s = Registered("t.S", 4, &DescribeS);
	const DataType& cond = Registered("t.Cond", sizeof(Pair), &DescribeCond);
	const DataType& pointing = Registered("t.P", sizeof(void*), &DescribePointing);
	const DataType& dynamic = Registered("t.Dyn", sizeof(Dynamic), &DescribeDynamic);
	const struct
	{
		const char* _fixture;
		const DataType* _type;
		std::string _expected;
	} plain[] = {
		{"int32_root.bin", Builtin("tarvo.Int32"), Bytes(Int32(7))},
		{"struct_s.bin", &s, Bytes(Int32(5))},
		{"value_int_minus2.bin", Builtin("tarvo.Int"), Bytes(Int(-2))},
		{"value_uint_3.bin", Builtin("tarvo.UInt"), Bytes(UInt(3))},
		{"value_float_1_5.bin", Builtin("tarvo.Float"), Bytes(Float64(1.5))},
		{"value_utf16char_263a.bin", Builtin("tarvo.Utf16Char"), Bytes(UInt16(0x263A))},
		{"value_utf32char_1f600.bin", Builtin("tarvo.Utf32Char"), Bytes(UInt32(0x1F600))},
		{"cond_taken.bin", &cond, Bytes(Pair{0x101, 9})},
		{"cond_skipped.bin", &cond, Bytes(Pair{0x102, 0})},
		{"dynamic_type.bin", &dynamic, Bytes(Dynamic{Builtin("tarvo.Int32"), 7, 0})},
	};
	for (const Int chunk : CHUNKS)
		for (const auto& row : plain)
		{
			SCOPED_TRACE(std::string(row._fixture) + " in chunks of " + std::to_string(chunk));
			// The target starts as zeros. That is why the skipped condition expects 0 in its
			// second member: the reader leaves the place alone.
			std::string value(row._expected.size(), '\0');
			EXPECT_EQ(ReadAll(ReadFixture(row._fixture), row._type, value.data(), chunk), "<success>");
			EXPECT_EQ(value, row._expected);
		}

	for (const Int chunk : CHUNKS)
	{
		SCOPED_TRACE(chunk);
		// The old pointee comes from the system allocator, because the reader frees it when the
		// stored pointer replaces it.
		auto* old = static_cast<Int32*>(systemMethodTable.Alloc(sizeof(Int32), TARVO_SOURCE_LOCATION));
		*old = 3;
		const Int32* pointee = old;
		// The two reads build on each other. The null document takes the old block away, and the
		// next one has to allocate a new block for the 7.
		EXPECT_EQ(ReadAll(ReadFixture("pointer_null.bin"), &pointing, &pointee, chunk), "<success>");
		EXPECT_EQ(pointee, nullptr) << "the old pointee went";
		EXPECT_EQ(ReadAll(ReadFixture("pointer_set.bin"), &pointing, &pointee, chunk), "<success>");
		ASSERT_NE(pointee, nullptr);
		EXPECT_EQ(*pointee, 7);
		// The pointee now belongs to the test, which gives it back to the allocator it came from.
		systemMethodTable.Free(const_cast<Int32*>(pointee));
	}
}

TEST_F(BinaryReaderTest, SpecialValuesAndData)
{
	for (const Int chunk : CHUNKS)
	{
		SCOPED_TRACE(chunk);
		String* text = nullptr;
		EXPECT_EQ(ReadAll(ReadFixture("value_string_300.bin"), GetStringDataType(), &text, chunk), "<success>");
		// TakeUtf8 uses up the reference. The exchange sets the variable to null first, so the
		// next read does not find a released string as its old value.
		EXPECT_EQ(TakeUtf8(std::exchange(text, nullptr)), std::string(300, 'a'));
		// The target holds a text with a character beyond 16 bits, while the stored one fits in
		// 16, so the read must not keep anything of the old text's width.
		text = MakeText("\xF0\x9F\x98\x80 wide before");
		EXPECT_EQ(ReadAll(ReadFixture("value_string_263a.bin"), GetStringDataType(), &text, chunk), "<success>");
		EXPECT_EQ(TakeUtf8(std::exchange(text, nullptr)), "\xE2\x98\xBA");
		EXPECT_EQ(ReadAll(ReadFixture("value_string_1f600.bin"), GetStringDataType(), &text, chunk), "<success>");
		EXPECT_EQ(TakeUtf8(std::exchange(text, nullptr)), "\xF0\x9F\x98\x80");

		CString* ctext = nullptr;
		EXPECT_EQ(ReadAll(ReadFixture("value_cstring_abc.bin"), GetCStringDataType(), &ctext, chunk), "<success>");
		ASSERT_NE(ctext, nullptr);
		EXPECT_EQ(std::string(ctext->_text), "abc");
		ReleaseCStringRef(ctext);

		Id id("old");
		EXPECT_EQ(ReadAll(ReadFixture("value_id_ab.bin"), Builtin("tarvo.Id"), &id, chunk), "<success>");
		EXPECT_EQ(std::string(id.GetCString()), "ab");
		// The absent forms are read into targets that hold something, which shows that the read
		// resets them to null instead of leaving them unchanged.
		InternedId interned;
		ASSERT_EQ(interned.Init(Id("tarvo.Int32")), nullptr);
		EXPECT_EQ(ReadAll(ReadFixture("value_internedid_absent.bin"), Builtin("tarvo.InternedId"), &interned, chunk), "<success>");
		EXPECT_EQ(interned._entry, nullptr);
		const DataType* type = Builtin("tarvo.Int32");
		EXPECT_EQ(ReadAll(ReadFixture("value_datatype_absent.bin"), GetFixedDataType(FIXEDTYPE::DATATYPE), &type, chunk), "<success>");
		EXPECT_EQ(type, nullptr);
		UInt8 nothing = 0;
		EXPECT_EQ(ReadAll(ReadFixture("value_ident_void.bin"), Builtin("tarvo.IDENT_VOID"), &nothing, chunk), "<success>");

		Data data;
		EXPECT_EQ(ReadAll(ReadFixture("data_int32.bin"), Builtin("tarvo.Data"), &data, chunk), "<success>");
		ASSERT_EQ(data.GetType(), Builtin("tarvo.Int32"));
		EXPECT_EQ(*static_cast<const Int32*>(data.GetTypedPtr(Builtin("tarvo.Int32"))), 7);
		// Reads into the Data that still holds the 7 from before, so an empty stored Data must
		// clear it.
		EXPECT_EQ(ReadAll(ReadFixture("data_empty.bin"), Builtin("tarvo.Data"), &data, chunk), "<success>");
		EXPECT_TRUE(data.IsEmpty());

		DocumentBytes heldText;
		// The type index 1 is new, so the string type's definition follows it. The 0 after the
		// definition says that the length takes one byte, and that byte is 2, for "hi".
		heldText.Header().Definition("tarvo.Data", 0).U16(1).U8(0).Definition("tarvo.StringInterface#1", 0).U8(0).U8(2).Text("hi");
		EXPECT_EQ(ReadAll(heldText._bytes, Builtin("tarvo.Data"), &data, chunk), "<success>");
		const DataType* textType = GetStringDataType()->GetDerivedType(DERIVEDTYPE::COW_REFERENCE);
		ASSERT_NE(textType, nullptr);
		ASSERT_EQ(data.GetType(), textType);
		const auto* held = static_cast<String* const*>(data.GetTypedPtr(textType));
		ASSERT_NE(held, nullptr);
		// TakeUtf8 gives up one reference, and the Data keeps its own, so another one is added
		// first.
		AddReference(*held);
		EXPECT_EQ(TakeUtf8(*held), "hi");

		// Arrays of Int32: two elements, then none.
		const DataType* arrayType = GetArrayReferenceType(Builtin("tarvo.Int32"));
		ASSERT_NE(arrayType, nullptr);
		for (const Int count : {2, 0})
		{
			DocumentBytes bytes;
			// A 1 after the type index marks an array, and the count comes before the element
			// type. The type is named even for a count of 0, so an empty array still comes back as
			// an array of Int32.
			bytes.Header().Definition("tarvo.Data", 0).U16(1).U8(1).I64(count).Definition("tarvo.Int32", 0);
			for (Int i = 0; i < count; ++i)
				bytes.I32(Int32(4 + i));
			EXPECT_EQ(ReadAll(bytes._bytes, Builtin("tarvo.Data"), &data, chunk), "<success>");
			ASSERT_EQ(data.GetType(), arrayType);
			const ArrayInstance* array = *static_cast<ArrayInstance* const*>(data.GetTypedPtr(arrayType));
			ASSERT_NE(array, nullptr);
			ASSERT_EQ(array->_table->GetCount(array), count);
			for (Int i = 0; i < count; ++i)
				EXPECT_EQ(*static_cast<const Int32*>(array->_table->GetElement(array, i)), 4 + i);
		}
	}
}

// The expected order is INIT, the members that report, FINISH, and VALIDATE at the very end. "b"
// is read but does not appear, because it lacks the flag.
TEST_F(BinaryReaderTest, HelpersSeeInitTheNotifiedMembersFinaAndValidation)
{
	const DataType& helped = Registered("t.H", sizeof(Pair), &DescribeHelped);
	hookCodes.clear();
	Pair value{0, 0};
	EXPECT_EQ(ReadAll(ReadFixture("helper.bin"), &helped, &value), "<success>");
	EXPECT_EQ(value._a, 1);
	EXPECT_EQ(value._b, 2);
	EXPECT_EQ(helperValue, 42) << "c landed in the helper's instance";
	EXPECT_EQ(hookCodes, (std::vector<UInt>{HELPERCODE::INIT, GetMemberNameHash("a"), GetMemberNameHash("c"), HELPERCODE::FINISH,
							 HELPERCODE::VALIDATE}));
}

struct Evolved
{
	Int32 _b;
	Int32 _c;
	Int32 _ignored;
};

// The document read with this type also has a member "a" that is not described here, and "c" is
// described but not stored. "z" is known but flagged to be dropped.
ErrorMarker DescribeEvolved(const DataType*, DataSerializer* stream)
{
	if (const ErrorMarker error = Describe(stream, "b", GetBuiltinDataType(BUILTIN_INT32_INDEX), 0))
		return error;
	if (const ErrorMarker error = Describe(stream, "c", GetBuiltinDataType(BUILTIN_INT32_INDEX), 4))
		return error;
	return Describe(stream, "z", GetBuiltinDataType(BUILTIN_INT32_INDEX), 8, DESCRIBEFLAGS::IGNORED);
}

TEST_F(BinaryReaderTest, StoredMembersMatchByName)
{
	const DataType& evolved = Registered("t.E", sizeof(Evolved), &DescribeEvolved);
	DocumentBytes bytes;
	// Three stored members share type index 1, the first type after the root, and it is defined
	// once behind the member table. The values 1, 2 and 3 belong to "a", "b" and "z" in that
	// order.
	bytes.Header().Definition("t.E", 3).Member(0, "a", 1).Member(0, "b", 1).Member(0, "z", 1).Definition("tarvo.Int32", 0).I32(1).I32(2).I32(3);
	Evolved value{0, 77, 88};
	// Captures the output because a stored member without a counterpart does not fail the read; it
	// is only reported in a printed line.
	testkit::StdoutCapture capture;
	EXPECT_EQ(ReadAll(bytes._bytes, &evolved, &value), "<success>");
	const std::string printed = capture.Finish();
	EXPECT_EQ(value._b, 2);
	EXPECT_EQ(value._c, 77) << "a member the document lacks keeps its value";
	EXPECT_EQ(value._ignored, 88);
	EXPECT_NE(printed.find("Can't find file member a in IO description"), std::string::npos) << printed;
	EXPECT_EQ(printed.find("file member z"), std::string::npos) << "an ignored member is dropped silently";
}

struct Wide
{
	Int _v;
};

struct Narrow
{
	Int32 _v;
};

ErrorMarker DescribeWide(const DataType*, DataSerializer* stream)
{
	return Describe(stream, "v", GetBuiltinDataType(BUILTIN_INT64_INDEX), 0);
}

ErrorMarker DescribeNarrow(const DataType*, DataSerializer* stream)
{
	return Describe(stream, "v", GetBuiltinDataType(BUILTIN_INT32_INDEX), 0);
}

// Set by the test before the holding type is read, since a describe function cannot receive it as
// an argument.
const DataType* narrowType = nullptr;

ErrorMarker DescribeHoldingNarrow(const DataType*, DataSerializer* stream)
{
	return Describe(stream, "x", narrowType, 0);
}

TEST_F(BinaryReaderTest, RetypedMembersConvertWhereTheValueFits)
{
	const DataType& wide = Registered("t.Wide", sizeof(Wide), &DescribeWide);
	const DataType& narrow = Registered("t.Narrow", sizeof(Narrow), &DescribeNarrow);
	narrowType = &narrow;
	// Builds a document with one member "v" whose stored type and bytes are free to choose, while
	// the type in memory stays as registered.
	const auto document = [](const char* typeId, const char* memberType, const std::string& value) {
		DocumentBytes bytes;
		bytes.Header().Definition(typeId, 1).Member(0, "v", 1).Definition(memberType, 0).Text(value);
		return bytes._bytes;
	};
	Wide seven{0};
	EXPECT_EQ(ReadAll(document("t.Wide", "tarvo.Int32", Bytes(Int32(7))), &wide, &seven), "<success>");
	EXPECT_EQ(seven._v, 7);
	// 1 << 40 does not fit into 32 bits. The stored type could be converted in principle, so the
	// error speaks of the range and not just of different types.
	Narrow big{5};
	EXPECT_EQ(ReadAll(document("t.Narrow", "tarvo.Int64", Bytes(Int(1) << 40)), &narrow, &big),
		"File member v is a different datatype in file and memory. A conversion was not possible as the datatype range was exceeded.");
	// tarvo.Int has the same 8 bytes as tarvo.Int64 but is a type of its own, so it is refused
	// although the value 3 would fit.
	Wide distinct{0};
	EXPECT_EQ(ReadAll(document("t.Wide", "tarvo.Int", Bytes(Int(3))), &wide, &distinct),
		"File member v is a different datatype in file and memory");

	// A stored t.Wide read into a t.Narrow member, whose own v is stored narrower.
	const DataType& holder = Registered("t.Holding", sizeof(Narrow), &DescribeHoldingNarrow);
	DocumentBytes nested;
	// The type indices are 0 for t.Holding, 1 for t.Wide and 2 for tarvo.Int32. The member "x" is
	// thus a stored t.Wide, whose "v" is an Int32 and not the Int64 of its description in memory.
	nested.Header().Definition("t.Holding", 1).Member(0, "x", 1).Definition("t.Wide", 1).Member(0, "v", 2).Definition("tarvo.Int32", 0).Text(
		Bytes(Int32(7)));
	Narrow held{5};
	EXPECT_EQ(ReadAll(nested._bytes, &holder, &held), "Nested file datatype width conversion is illegal v");
	EXPECT_EQ(held._v, 5) << "nothing is written into the member";
}

struct Branches
{
	Int32 _x;
	Int32 _a;
	Int32 _b;
	Int32 _n;
};

// An error stops the chain, because each further Describe is evaluated only while there is none.
// The first END closes the inner IF on "a", the ELSE after it belongs to the outer IF on "x", and
// the last END closes that one.
ErrorMarker DescribeBranches(const DataType*, DataSerializer* stream)
{
	const DataType* int32 = GetBuiltinDataType(BUILTIN_INT32_INDEX);
	ErrorMarker error = Describe(stream, "x", int32, 0, DESCRIBEFLAGS::IF, 0xFF, 1);
	error = error ? error : Describe(stream, "a", int32, 4, DESCRIBEFLAGS::IF, 0xFF, 5);
	error = error ? error : Describe(stream, "n", int32, 12);
	error = error ? error : Describe(stream, nullptr, nullptr, 0, DESCRIBEFLAGS::ELSE);
	error = error ? error : Describe(stream, nullptr, nullptr, 0, DESCRIBEFLAGS::END);
	error = error ? error : Describe(stream, nullptr, nullptr, 0, DESCRIBEFLAGS::ELSE);
	error = error ? error : Describe(stream, "b", int32, 8);
	return error ? error : Describe(stream, nullptr, nullptr, 0, DESCRIBEFLAGS::END);
}

TEST_F(BinaryReaderTest, ConditionsReadOnlyTheTakenBranch)
{
	const DataType& type = Registered("t.Br", sizeof(Branches), &DescribeBranches);
	// x / IF a / n / ELSE / END nested in the first branch; ELSE / b / END.
	const auto document = [](Int32 x, const std::string& values) {
		DocumentBytes bytes;
		// The 8 counts the conditions as well as the members: x, a, n, ELSE, END, ELSE, b, END.
		bytes.Header().Definition("t.Br", 8);
		bytes.Le(UInt32(DESCRIBEFLAGS::IF)).Le(UInt(0xFF)).Le(UInt(1)).CText("x").U16(1);
		bytes.Le(UInt32(DESCRIBEFLAGS::IF)).Le(UInt(0xFF)).Le(UInt(5)).CText("a").U16(1);
		bytes.Member(0, "n", 1).Condition(DESCRIBEFLAGS::ELSE, 0, 0).Le(UInt32(DESCRIBEFLAGS::END));
		bytes.Condition(DESCRIBEFLAGS::ELSE, 0, 0).Member(0, "b", 1).Le(UInt32(DESCRIBEFLAGS::END));
		bytes.Definition("tarvo.Int32", 0).I32(x).Text(values);
		return bytes._bytes;
	};
	Branches second{0, 0, 0, 0};
	// x is 2, and 2 & 0xFF is not 1, so the stored values go on with "b" alone. The reader must
	// skip the inner ELSE and END to find the ELSE that belongs to "x".
	EXPECT_EQ(ReadAll(document(2, Bytes(Int32(9))), &type, &second), "<success>");
	EXPECT_EQ(second._x, 2);
	EXPECT_EQ(second._a, 0) << "the nested IF of the branch not taken is passed over";
	EXPECT_EQ(second._b, 9);
	Branches first{0, 0, 0, 0};
	// x is 1, which takes the outer branch, and a is 5, which takes the inner one. So "n" follows
	// with 6, and nothing is stored for "b".
	EXPECT_EQ(ReadAll(document(1, Bytes(Int32(5)) + Bytes(Int32(6))), &type, &first), "<success>");
	EXPECT_EQ(first._a, 5);
	EXPECT_EQ(first._n, 6);
	EXPECT_EQ(first._b, 0);
}

struct Numbers
{
	Int _int;
	UInt _uint;
	Float64 _float;
	UInt16 _utf16;
	UInt32 _utf32;
};

// These types are looked up by id instead of by builtin index, since Int, UInt, Float and the
// character types have ids of their own apart from the sized numbers.
ErrorMarker DescribeNumbers(const DataType*, DataSerializer* stream)
{
	ErrorMarker error = Describe(stream, "i", GetDataTypeById(Id("tarvo.Int"))._type, offsetof(Numbers, _int));
	error = error ? error : Describe(stream, "u", GetDataTypeById(Id("tarvo.UInt"))._type, offsetof(Numbers, _uint));
	error = error ? error : Describe(stream, "f", GetDataTypeById(Id("tarvo.Float"))._type, offsetof(Numbers, _float));
	error = error ? error : Describe(stream, "c16", GetDataTypeById(Id("tarvo.Utf16Char"))._type, offsetof(Numbers, _utf16));
	return error ? error : Describe(stream, "c32", GetDataTypeById(Id("tarvo.Utf32Char"))._type, offsetof(Numbers, _utf32));
}

TEST_F(BinaryReaderTest, TheWritersDocumentsReadBackEqual)
{
	const DataType& numbers = Registered("t.Numbers", sizeof(Numbers), &DescribeNumbers);
	// The values include a negative number, a fraction that is exact in binary and a character
	// above 16 bits, so lost signs or cut widths would show in the comparison.
	const Numbers written{-5, 6, 0.25, 0x263A, 0x1F600};
	Numbers read{0, 0, 0, 0, 0};
	EXPECT_EQ(ReadAll(Document(&numbers, &written), &numbers, &read), "<success>");
	EXPECT_EQ(read._int, written._int);
	EXPECT_EQ(read._uint, written._uint);
	EXPECT_EQ(read._float, written._float);
	EXPECT_EQ(read._utf16, written._utf16);
	EXPECT_EQ(read._utf32, written._utf32);

	const DataType& helped = Registered("t.H", sizeof(Pair), &DescribeHelped);
	const DataType& cond = Registered("t.Cond", sizeof(Pair), &DescribeCond);
	// One pair takes the condition and the other does not. The second must have 0 in "a", because
	// a skipped member is not stored and the target keeps its initial 0.
	for (const Pair& pair : {Pair{0x101, 4}, Pair{0x102, 0}})
	{
		Pair back{0, 0};
		EXPECT_EQ(ReadAll(Document(&cond, &pair), &cond, &back), "<success>");
		EXPECT_EQ(Bytes(back), Bytes(pair));
	}
	// The helper's "c" is not part of the pair. The comparison shows that storing and reading it
	// does not disturb the two members in the object.
	const Pair pair{3, 4};
	Pair back{0, 0};
	EXPECT_EQ(ReadAll(Document(&helped, &pair), &helped, &back), "<success>");
	EXPECT_EQ(Bytes(back), Bytes(pair));

	Data data;
	const Int32 seven = 7;
	ASSERT_EQ(data.Set(Builtin("tarvo.Int32"), &seven), nullptr);
	Data dataBack;
	EXPECT_EQ(ReadAll(Document(Builtin("tarvo.Data"), &data), Builtin("tarvo.Data"), &dataBack), "<success>");
	ASSERT_EQ(dataBack.GetType(), Builtin("tarvo.Int32"));
	EXPECT_EQ(*static_cast<const Int32*>(dataBack.GetTypedPtr(Builtin("tarvo.Int32"))), 7);
}

struct EvolutionBefore
{
	Int32 _a;
	String* _b;
	Int32 _s;
	Int32 _n;
	Int32 _k;
};

// Compared with the former type, "k" moved to the front, "n" grew to 64 bits, "b" kept its type at
// a new offset, "s" is gone, and "a" has become "a2". Members are matched by name, so a new order
// or offset alone does no harm.
struct EvolutionAfter
{
	Int32 _k;
	Int _n;
	String* _b;
	Int32 _renamed;
};

// The type of the nested member, set by the tests before a document with "s" is written or read.
const DataType* structureS = nullptr;

ErrorMarker DescribeBefore(const DataType*, DataSerializer* stream)
{
	const DataType* int32 = GetBuiltinDataType(BUILTIN_INT32_INDEX);
	ErrorMarker error = Describe(stream, "a", int32, offsetof(EvolutionBefore, _a));
	error = error ? error : Describe(stream, "b", GetStringDataType(), offsetof(EvolutionBefore, _b));
	error = error ? error : Describe(stream, "s", structureS, offsetof(EvolutionBefore, _s));
	error = error ? error : Describe(stream, "n", int32, offsetof(EvolutionBefore, _n));
	return error ? error : Describe(stream, "k", int32, offsetof(EvolutionBefore, _k));
}

ErrorMarker DescribeAfter(const DataType*, DataSerializer* stream)
{
	ErrorMarker error = Describe(stream, "k", GetBuiltinDataType(BUILTIN_INT32_INDEX), offsetof(EvolutionAfter, _k));
	error = error ? error : Describe(stream, "n", GetBuiltinDataType(BUILTIN_INT64_INDEX), offsetof(EvolutionAfter, _n));
	error = error ? error : Describe(stream, "b", GetStringDataType(), offsetof(EvolutionAfter, _b));
	return error ? error : Describe(stream, "a2", GetBuiltinDataType(BUILTIN_INT32_INDEX), offsetof(EvolutionAfter, _renamed));
}

TEST_F(BinaryReaderTest, ATypeThatEvolvedReadsTheDocumentOfItsFormerSelf)
{
	structureS = &Registered("t.S", 4, &DescribeS);
	// The writer's type is the former one under the same id.
	const DataType& before = Type("t.Evo", sizeof(EvolutionBefore), &DescribeBefore);
	const DataType& after = Registered("t.Evo", sizeof(EvolutionAfter), &DescribeAfter);
	String* text = MakeText("kept");
	const EvolutionBefore written{1, text, 2, 3, 4};
	const std::string document = Document(&before, &written);
	// The document already contains the text as bytes, so the original string can go before the
	// reads.
	ReleaseStringRef(text);
	for (const Int chunk : CHUNKS)
	{
		SCOPED_TRACE(chunk);
		// The 99 stands in the renamed member. The document knows just "a", so "a2" must keep the
		// 99, and the stored 1 must not land in it.
		EvolutionAfter read{0, 0, nullptr, 99};
		testkit::StdoutCapture capture;
		EXPECT_EQ(ReadAll(document, &after, &read, chunk), "<success>");
		const std::string printed = capture.Finish();
		EXPECT_EQ(read._k, 4);
		EXPECT_EQ(read._n, 3) << "Int32 converted into the Int64 member";
		EXPECT_EQ(TakeUtf8(std::exchange(read._b, nullptr)), "kept");
		EXPECT_EQ(read._renamed, 99) << "the renamed member keeps its value";
		EXPECT_NE(printed.find("Can't find file member a in IO description"), std::string::npos) << printed;
		EXPECT_NE(printed.find("Can't find file member s in IO description"), std::string::npos) << "a structure member is skipped whole";
	}
}

// The writer's encoder and the reader's decoder between them: the body spans
// several loads of the reader and the conversion stream's short reads.
TEST_F(BinaryReaderTest, AConvertedBodyReadsAsThePlainOne)
{
	structureS = &Registered("t.S", 4, &DescribeS);
	const DataType& evolution = Registered("t.Evo", sizeof(EvolutionBefore), &DescribeBefore);
	// 40000 characters are more than twice the reader's buffer of 16384 bytes, so the body cannot
	// come from a single load.
	const std::string longText(40000, 'x');
	for (const char* encoderId : {"test.invert.enc", "base64.enc"})
	{
		SCOPED_TRACE(encoderId);
		String* text = MakeText(longText.c_str());
		const EvolutionBefore written{1, text, 2, 3, 4};
		OutputRecord& output = NewRecord();
		void* writer = MakeWriter(output);
		const Id encoder(encoderId);
		// The option must be set before Write, as the header names the decoder and comes first in
		// the document.
		ASSERT_EQ(StoreOption(writer, COMPRESSION_OPTION, Builtin("tarvo.Id"), &encoder), nullptr);
		ASSERT_EQ(Write(writer, &evolution, &written), nullptr);
		ASSERT_EQ(Close(writer), nullptr);
		ReleaseStringRef(text);
		const std::string document = output.Bytes();
		// Replaces the last four characters: "base64.enc" becomes "base64.dec". The writer is
		// given the encoder, but the document names the decoder that a reader needs.
		const std::string decoderId = std::string(encoderId, strlen(encoderId) - 4) + ".dec";
		ASSERT_NE(document.find(decoderId), std::string::npos) << "the header names the decoder";
		// Sixty-four equal letters in a row would be found if the text had been stored as it is.
		ASSERT_EQ(document.find(longText.substr(0, 64)), std::string::npos) << "the body is converted";
		for (const Int chunk : CHUNKS)
		{
			SCOPED_TRACE(chunk);
			EvolutionBefore read{0, nullptr, 0, 0, 0};
			EXPECT_EQ(ReadAll(document, &evolution, &read, chunk), "<success>");
			EXPECT_EQ(read._a, 1);
			EXPECT_EQ(TakeUtf8(std::exchange(read._b, nullptr)), longText);
			EXPECT_EQ(read._s, 2);
			EXPECT_EQ(read._n, 3);
			EXPECT_EQ(read._k, 4);
		}
		// Cut inside the converted body, the document fails instead of reading short.
		EvolutionBefore cut{0, nullptr, 0, 0, 0};
		// The exact message depends on the conversion, so the test asks for a failure and not for
		// a certain text. The string may have been read before the cut was noticed, which is why
		// it is released if present.
		EXPECT_NE(ReadAll(document.substr(0, document.size() - 100), &evolution, &cut), "<success>");
		if (cut._b)
			ReleaseStringRef(cut._b);
	}
}

// Two reference slots side by side. The tests rely on this layout when they destroy both as an
// array of two references.
struct Holder
{
	void* _a;
	void* _b;
};

// Points to the strong reference type that a test builds at run time; both members of Holder are
// described with it.
const DataType* dictionaryReference = nullptr;

ErrorMarker DescribeHolder(const DataType*, DataSerializer* stream)
{
	if (const ErrorMarker error = Describe(stream, "a", dictionaryReference, offsetof(Holder, _a)))
		return error;
	return Describe(stream, "b", dictionaryReference, offsetof(Holder, _b));
}

TEST_F(BinaryReaderTest, ReferencesShareDelayAndRefuse)
{
	const ObjectInterfaceDeclaration* dictionary = &dataDictionaryObjectInterfaceDeclaration;
	dictionaryReference = GetStrongReferenceType(GetInterfaceSetType(ValueBlock{&dictionary, 1})._type);
	ASSERT_NE(dictionaryReference, nullptr);
	// The document names the reference type by its id, so it must be registered before the reader
	// can find it. It is also entered in the fixture's list of registered types.
	ASSERT_EQ(RegisterDataType(dictionaryReference), nullptr);
	_registered.push_back(dictionaryReference);
	const DataType& holder = Registered("t.Holder", sizeof(Holder), &DescribeHolder);
	const std::string referenceId = dictionaryReference->GetId().GetCString();
	const auto document = [&](const std::string& values) {
		DocumentBytes bytes;
		bytes.Header().Definition("t.Holder", 2).Member(0, "a", 1).Member(0, "b", 1).Definition(referenceId, 0).Text(values);
		return bytes._bytes;
	};
	// Gives the part of an object that names its class: type index 2, since t.Holder is 0 and the
	// reference type is 1, then the class id and a member count of 0.
	const auto classPart = [](const std::string& id) { return DocumentBytes().U16(2).TypeId(id).U16(0)._bytes; };
	const std::string dictionaryClass = classPart("tarvo.DataDictionaryObjectClass");
	// The first byte is the kind of reference and the next four are the object's number, here 7.
	// Kind 3 stores a shared object, 2 refers back to it and 5 is the delayed form. Kind 1 is an
	// object in place without a number, and 0 is null.
	const std::string shared = std::string("\x03\x07\0\0\0", 5);
	const std::string back = std::string("\x02\x07\0\0\0", 5);
	const std::string delayed = std::string("\x05\x07\0\0\0", 5);
	// An unknown class is not an error: the reference becomes null and the read goes on with "b".
	// A known class that lacks the interfaces of the reference does fail the read.
	const struct
	{
		const char* _name;
		std::string _values;
		const char* _result;
		// 0: both null, 1: a only, 2: one object in both.
		int _shape;
	} rows[] = {
		{"a shared object and a back reference", shared + dictionaryClass + back, "<success>", 2},
		{"a delayed shared object and a back reference", delayed + dictionaryClass + back, "<success>", 2},
		{"an object in place and a null", std::string("\x01", 1) + dictionaryClass + std::string("\0", 1), "<success>", 1},
		{"kind 7", std::string("\x07", 1), "Illegal reference type", 0},
		{"a back reference to no object", back, "File format contains broken reference.", 0},
		{"an unknown class", std::string("\x01", 1) + classPart("no.such.Class") + std::string("\0", 1), "<success>", 0},
		{"a class without the reference's interfaces", std::string("\x01", 1) + classPart("net.tarvo.core.impl.Object.ObjectImpl"),
			"Datatype doesn't match file content", 0},
	};
	for (const auto& row : rows)
	{
		SCOPED_TRACE(row._name);
		Holder value{nullptr, nullptr};
		EXPECT_EQ(ReadAll(document(row._values), &holder, &value), row._result);
		switch (row._shape)
		{
		case 0:
			EXPECT_EQ(value._a, nullptr);
			EXPECT_EQ(value._b, nullptr);
			break;
		case 1:
			EXPECT_NE(value._a, nullptr);
			EXPECT_EQ(value._b, nullptr);
			break;
		default:
			ASSERT_NE(value._a, nullptr);
			// Equal pointers show that the back reference gave the same object and not a second
			// one with the same contents.
			EXPECT_EQ(value._a, value._b);
			EXPECT_NE(FindInterfaceBlock(value._a, dataDictionaryObjectInterfaceDeclaration), nullptr);
		}
		// Releases what both slots hold, also for the rows that failed, where the slots are null.
		dictionaryReference->_operations.Destruct(dictionaryReference, &value, 2);
	}
}

// The object that the delegate gives out, and a count of how often it was asked.
void* replacement = nullptr;
Int substitutions = 0;

// Matches the call form of the delegate. It ignores the object that was read and returns the
// prepared one, with no error.
Result<void*> Substitute(const DelegateBase*, void*)
{
	++substitutions;
	return {nullptr, replacement};
}

TEST_F(BinaryReaderTest, ASubstitutedObjectTakesTheReadOnesPlace)
{
	const ObjectInterfaceDeclaration* dictionary = &dataDictionaryObjectInterfaceDeclaration;
	dictionaryReference = GetStrongReferenceType(GetInterfaceSetType(ValueBlock{&dictionary, 1})._type);
	ASSERT_EQ(RegisterDataType(dictionaryReference), nullptr);
	_registered.push_back(dictionaryReference);
	const DataType& holder = Registered("t.Holder", sizeof(Holder), &DescribeHolder);
	const Result<void*> made = NewObjectOf(FindRegisteredClass(Id("tarvo.DataDictionaryObjectClass")));
	ASSERT_EQ(made._error, nullptr);
	replacement = made._value;
	substitutions = 0;
	DocumentBytes bytes;
	bytes.Header().Definition("t.Holder", 2).Member(0, "a", 1).Member(0, "b", 1).Definition(dictionaryReference->GetId().GetCString(), 0);
	// The shared object number 7 is stored in "a", and "b" refers back to 7. The reader must enter
	// the replacement under that number, or "b" would get the object that was replaced.
	bytes.U8(3).Le(UInt32(7)).U16(2).TypeId("tarvo.DataDictionaryObjectClass").U16(0).U8(2).Le(UInt32(7));
	void* reader = MakeReader(NewInput(bytes._bytes));
	DelegateBase substitution;
	substitution._payload[0] = reinterpret_cast<void*>(&Substitute);
	// The substitution is registered before the read starts. The error passed along here is the
	// result to expect if the call cannot be made.
	const ErrorMarker registered = CallObjectFunction<RegisterObjectSubstitutionMethod, ErrorMarker>(reader,
		dataSerializeInterfaceDeclaration, DATASERIALIZEMETHOD::REGISTER_OBJECT_SUBSTITUTION, PrivateGetNullReturnError(3), substitution);
	ASSERT_EQ(registered, nullptr);
	Holder value{nullptr, nullptr};
	EXPECT_EQ(Text(ReadInto(reader, &holder, &value)), "<success>");
	EXPECT_EQ(substitutions, 1);
	EXPECT_EQ(value._a, replacement);
	EXPECT_EQ(value._b, replacement) << "the later back reference finds the replacement";
	dictionaryReference->_operations.Destruct(dictionaryReference, &value, 2);
	// The two slots have given up their references by now; this releases the one the test got when
	// it made the object.
	ReleaseObjectRef(std::exchange(replacement, nullptr));
}

struct Node
{
	const Node* _next;
};

// A node describes a pointer to its own type, which exists only after registration. The describe
// function therefore reads it from here.
const DataType* nodeType = nullptr;

ErrorMarker DescribeNode(const DataType*, DataSerializer* stream)
{
	return Describe(stream, "next", nodeType, 0, DESCRIBEFLAGS::POINTER);
}

// The condition is placed on a String on purpose. A document stored the same way reaches the rule
// that only integer and float types can be compared.
ErrorMarker DescribeText(const DataType*, DataSerializer* stream)
{
	if (const ErrorMarker error = Describe(stream, "s", GetStringDataType(), 0, DESCRIBEFLAGS::IF, 1, 1))
		return error;
	return Describe(stream, nullptr, nullptr, 0, DESCRIBEFLAGS::END);
}

TEST_F(BinaryReaderTest, CraftedDocumentsEndInTheirErrors)
{
	DataType& node = Registered("t.Node", sizeof(Node), &DescribeNode);
	// The read chain goes with its root.
	node._operations.Destruct = [](const DataType* type, void* value, Int) {
		for (const Node* next = static_cast<Node*>(value)->_next; next;)
		{
			const Node* after = next->_next;
			systemMethodTable.Free(const_cast<Node*>(next));
			next = after;
		}
		static_cast<void>(type);
	};
	nodeType = &node;
	const DataType& pair = Registered("t.Pair", sizeof(Pair), &DescribeS);
	DataType& text = Registered("t.Text", sizeof(String*), &DescribeText);
	// Releases the string if one was read before the condition failed; a null slot is left alone.
	text._operations.Destruct = [](const DataType*, void* value, Int) {
		if (String* held = *static_cast<String**>(value))
			ReleaseStringRef(held);
	};
	DocumentBytes deep;
	// The member refers to type index 0, the node type itself, so no further definition is needed.
	// Each 0 byte after that says that a pointer is set and opens another node, and the final 1
	// would end the chain. 300 levels go beyond the limit of 256.
	deep.Header().Definition("t.Node", 1).Member(0, "next", 0);
	for (int i = 0; i < 300; ++i)
		deep.U8(0);
	deep.U8(1);
	// A Data holding a Data, and so on: type index 0 is the Data itself.
	DocumentBytes deepData;
	deepData.Header().Definition("tarvo.Data", 0);
	// Each level takes three bytes, index 0 and a byte for no array, so a small document states
	// 100000 levels. The reader must give up at the limit instead of following them.
	for (int i = 0; i < 100000; ++i)
		deepData.U16(0).U8(0);
	// Several rows sit right at a limit. A length of 1 << 31 is one more than allowed and is
	// refused by its number, while 0x7FFFFFFF is allowed and fails only because the input ends.
	const struct
	{
		const char* _name;
		std::string _bytes;
		const DataType* _type;
		const char* _error;
	} rows[] = {
		{"type index 0xFFFF", DocumentBytes().Header().Definition("t.Pair", 1).Member(0, "a", 0xFFFF).I32(1)._bytes, &pair,
			"Type index 65535 out of range"},
		{"a String longer than 2^31 - 1", DocumentBytes().Header().Definition("tarvo.StringInterface#1", 0).U8(3).I64(Int(1) << 31)._bytes,
			GetStringDataType(), "Count 2147483648 out of range"},
		{"a String far longer than the input", DocumentBytes().Header().Definition("tarvo.StringInterface#1", 0).U8(2).Le(UInt32(0x7FFFFFFF))._bytes,
			GetStringDataType(), "Could not read from stream."},
		{"an Id longer than 4095 bytes", DocumentBytes().Header().Definition("tarvo.Id", 0).U16(5000)._bytes, Builtin("tarvo.Id"),
			"Count 5000 out of range"},
		{"an END without IF", DocumentBytes().Header().Definition("t.Pair", 2).Member(0, "a", 1).Le(UInt32(DESCRIBEFLAGS::END))._bytes, &pair,
			"Number of If/End don't match"},
		{"an IF without END", DocumentBytes().Header().Definition("t.Pair", 1).Condition(DESCRIBEFLAGS::IF, 1, 1).CText("a").U16(1)._bytes,
			&pair, "Number of If/End don't match"},
		{"a member stored twice", DocumentBytes().Header().Definition("t.Pair", 2).Member(0, "a", 1).Member(0, "a", 1)._bytes, &pair,
			"Member a appears twice"},
		{"a plain member stored as a type", DocumentBytes().Header().Definition("t.Pair", 1).Le(UInt32(DESCRIBEFLAGS::DATATYPE)).CText("a")._bytes,
			&pair, "Datatype doesn't match file content"},
		{"a plain member stored with a dynamic type",
			DocumentBytes().Header().Definition("t.Pair", 1).Le(UInt32(DESCRIBEFLAGS::DYNAMIC_TYPE)).CText("a")._bytes, &pair,
			"Datatype doesn't match file content"},
		{"a map record last in its table", DocumentBytes().Header().Definition("t.Pair", 1).Member(DESCRIBEFLAGS::MAP, "m", 1)._bytes, &pair,
			"Map registration broken"},
		{"a plain member stored as an array", DocumentBytes().Header().Definition("t.Pair", 1).Member(DESCRIBEFLAGS::ARRAY, "a", 1)._bytes,
			&pair, "Element a cannot be read as the type (set, map, array, generic array) changed."},
		{"an IF on a String", DocumentBytes().Header().Definition("t.Text", 2).Condition(DESCRIBEFLAGS::IF, 1, 1).CText("s").U16(1).Le(
			UInt32(DESCRIBEFLAGS::END)).Definition("tarvo.StringInterface#1", 0).U8(0).U8(0)._bytes,
			&text, "If conditions only allowed with integer or float base types."},
		{"structures nested deeper than 256", deep._bytes, nodeType, "Nesting deeper than 256 levels at t.Node"},
		{"Data values nested deeper than 256", deepData._bytes, Builtin("tarvo.Data"), "Nesting deeper than 256 levels at tarvo.Data"},
	};
	for (const auto& row : rows)
	{
		SCOPED_TRACE(row._name);
		// Zeroed storage makes the pointers and references inside start as null, which the reader
		// and the destructors below depend on.
		alignas(8) char storage[16] = {};
		std::string error;
		// The read runs on a stack of 1 MiB, so the deep rows also check that 256 levels of
		// nesting fit into that much.
		ASSERT_TRUE(testkit::RunOnStack(size_t(1) << 20, [&] {
			void* reader = MakeReader(NewInput(row._bytes));
			error = Text(ReadInto(reader, row._type, storage));
		}));
		// A failed read may leave parts behind, such as the first nodes of the chain. Types that
		// can own something are destroyed even though the row expects an error; the Int32 pairs
		// own nothing.
		if (row._type == nodeType || row._type == &text || row._type == Builtin("tarvo.Data"))
			row._type->_operations.Destruct(row._type, storage, 1);
		EXPECT_EQ(error, row._error);
	}
}

TEST_F(BinaryReaderTest, ADocumentHoldsAtMostSoManyValues)
{
	void* reader = MakeReader(NewInput(Frame("")));
	// As many values counted before the root as a document may hold.
	FindBinaryReader(reader)->_valueCount = MAX_DOCUMENT_VALUES;
	Int32 value = 0;
	EXPECT_EQ(Text(ReadInto(reader, Builtin("tarvo.Int32"), &value, "id")), "More than 268435456 values in document");

	// A large text arrives in pieces: the input ends before the storage it states is made.
	DocumentBytes text;
	// The length states 3 MiB, but just 1 MiB follows. Storage must grow with the bytes that
	// arrive, so a false length cannot claim the whole amount at once.
	text.Header().Definition("tarvo.StringInterface#1", 0).U8(2).Le(UInt32(3 << 20)).Text(std::string(size_t(1) << 20, 'x'));
	String* read = nullptr;
	const Int live = _allocator.GetLiveBlockCount();
	EXPECT_EQ(ReadAll(text._bytes, GetStringDataType(), &read), "Could not read from stream.");
	EXPECT_EQ(read, nullptr);
	// A margin of 8 blocks is allowed because the reader and its stream may still hold some of
	// their own.
	EXPECT_LE(_allocator.GetLiveBlockCount(), live + 8) << "nothing of the text is left";
}

// Only the address matters. The test compares the returned marker with it to see that the describe
// function's own error comes through unchanged.
ErrorInterface* describeFailure = nullptr;

ErrorMarker FailingDescribe(const DataType*, DataSerializer*)
{
	return &describeFailure;
}

// Opens an IF and never closes it, so the description is at fault here and not the document.
ErrorMarker UnbalancedDescribe(const DataType*, DataSerializer* stream)
{
	return Describe(stream, "x", GetBuiltinDataType(BUILTIN_INT32_INDEX), 0, DESCRIBEFLAGS::IF, 1, 1);
}

TEST_F(BinaryReaderTest, DescriptionsAreBuiltOnlyWhileTheReaderAsks)
{
	const DataType& failing = Registered("t.Fail", 4, &FailingDescribe);
	const DataType& unbalanced = Registered("t.Unbalanced", 4, &UnbalancedDescribe);
	Int32 value = 0;
	testkit::StdoutCapture capture;
	// The definition states no members, so the failure can only come from building the description
	// of the type in memory.
	EXPECT_EQ(ReadInto(MakeReader(NewInput(DocumentBytes().Header().Definition("t.Fail", 0)._bytes)), &failing, &value), &describeFailure);
	EXPECT_NE(capture.Finish().find("Assertion failed: _desc == nullptr"), std::string::npos);
	EXPECT_EQ(Text(ReadInto(MakeReader(NewInput(DocumentBytes().Header().Definition("t.Unbalanced", 0)._bytes)), &unbalanced, &value)),
		"Number of If/End don't match");

	// No read is running on this reader, so there is no description to add to. Both calls must
	// return an error instead of writing into one left from before.
	void* reader = MakeReader(NewInput(""));
	EXPECT_EQ(Text(Describe(static_cast<DataSerializer*>(reader), "a", GetBuiltinDataType(BUILTIN_INT32_INDEX), 0)), "DescribeElement failed.");
	EXPECT_EQ(Text(PrepareHelper(static_cast<DataSerializer*>(reader), 0)), "PrepareHelperClass setup missing");
}

} // namespace
} // namespace tarvo::documenttest::readertest
