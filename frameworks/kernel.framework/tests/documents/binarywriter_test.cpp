// The binary writer on the started object model: made by the "binary"
// factory on a recording stream, checked byte for byte against the golden
// documents, with its buffer, its limits and its closing.
#include <cstring>
#include <string>
#include <vector>

#include "binarywriterfixture.h"
#include "documentoptions.h"
#include "implementation/datatypes/dataregistration.h"
#include "implementation/documents/serializedmembers.h"
#include "implementation/objectmodel/classimpl.h"
#include "implementation/strings/xstring_valuetypes.h"
#include "tarvo/arrayadapter.h"
#include "tarvo/data.h"
#include "tarvo/dataformat_binary.h"
#include "tarvo/datadictionaryobject.h"
#include "tarvo/factory.h"
#include "tarvo/parametrictype.h"
#include "tarvo/streamconversion.h"
#include "tarvo/stringrecord.h"
#include "tarvo/testkit/stdoutcapture.h"

namespace tarvo::documenttest
{
namespace
{

using BinaryWriterTest = BinaryWriterFixture;

// The fresh writer is checked through its class data, before any document is written, so that the
// buffer can still be seen in its first state.
TEST_F(BinaryWriterTest, TheFactoryMakesAWriterOnTheStream)
{
	OutputRecord& record = NewRecord();
	void* writer = MakeWriter(record);
	ASSERT_NE(writer, nullptr);
	std::string ids;
	const ValueBlock components = classInterfaceTable.GetComponents(GetMTable(writer)->_class);
	const auto* infos = static_cast<const ComponentInfo* const*>(components._first);
	// Each id is followed by one blank, so the search below succeeds only when the four classes
	// stand next to each other in that order; other components before or after them do no harm.
	for (Int i = 0; i < components._count; ++i)
		ids += std::string(infos[i]->_descriptor->GetId().GetCString()) + " ";
	EXPECT_NE(ids.find("tarvo.DataDictionaryObjectClass tarvo.DataSerializeBaseClass tarvo.DataSerializeWriterClass "
					   "tarvo.DataFormatWriterBinaryClass "),
		std::string::npos)
		<< ids;
	for (ObjectInterfaceDeclaration* interface : {&dataDictionaryObjectInterfaceDeclaration, &dataFormatBaseWriterInterfaceDeclaration,
			 &dataSerializeInterfaceDeclaration, &dataSerializeWriterInterfaceDeclaration, &dataFormatWriterInterfaceDeclaration})
		EXPECT_NE(FindInterfaceBlock(writer, *interface), nullptr) << interface->_id.GetCString();
	EXPECT_EQ(record._disableBuffering, 1);
	const BinaryWriter* data = FindBinaryWriter(writer);
	ASSERT_EQ(data->_buffer.GetCount(), BinaryWriter::BUFFER_SIZE);
	// Both strings are built with an explicit length, since a null byte would end a C string: the
	// comparison covers all BUFFER_SIZE bytes.
	EXPECT_EQ(std::string(reinterpret_cast<const char*>(data->_buffer.GetFirst()), size_t(BinaryWriter::BUFFER_SIZE)),
		std::string(size_t(BinaryWriter::BUFFER_SIZE), '\0'));
}

TEST_F(BinaryWriterTest, NoRoomForTheBufferReleasesTheNewWriter)
{
	const auto* factory = static_cast<const FactoryObject*>(binaryWriterFactory.GetObject());
	const OutputStreamRef stream = MakeOutputStream(NewRecord());
	// Taken after the stream is made, so the stream's own blocks count on both sides and a
	// difference at the end would come from Create.
	const Int live = _allocator.GetLiveBlockCount();
	// The object itself comes first; the buffer after it.
	_allocator.FailOneAllocationAfter(1);
	Result<void*> made{nullptr, nullptr};
	WriterFactory::Create(made, factory, stream);
	_allocator.StopFailing();
	EXPECT_EQ(KindOf(made._error), KERNELERROR::OUT_OF_MEMORY);
	EXPECT_EQ(made._value, nullptr);
	EXPECT_EQ(_allocator.GetLiveBlockCount(), live) << "the instance went again";
}

// Follows the bytes through three stages. Write sends the 8 header bytes to the stream and leaves
// the body in the buffer, Flush changes nothing in that, and Close sends the rest. Later tests
// rely on the same split: 8 bytes outside, 19 inside.
TEST_F(BinaryWriterTest, ARootInt32IsHeaderDescriptionAndValue)
{
	OutputRecord& record = NewRecord();
	void* writer = MakeWriter(record);
	const Int32 seven = 7;
	ASSERT_EQ(Write(writer, Builtin("tarvo.Int32"), &seven), nullptr);
	const std::string expected = ReadFixture("int32_root.bin");
	EXPECT_EQ(record.Bytes(), expected.substr(0, 8)) << "the header only";
	const ErrorMarker flushed = CallObjectFunction<DataFormatBaseWriterMethods::FlushMethod, ErrorMarker>(writer,
		dataFormatBaseWriterInterfaceDeclaration, DataFormatBaseWriterMethods::FLUSH, PrivateGetNullReturnError(3));
	EXPECT_EQ(flushed, nullptr);
	EXPECT_EQ(record.Bytes(), expected.substr(0, 8)) << "Flush keeps the body";
	ASSERT_EQ(Close(writer), nullptr);
	EXPECT_EQ(record.Bytes(), expected);
	EXPECT_EQ(record._closes, 1);
}

// Names one Int32 member, a, which fills the whole 4 bytes of t.S. The substitution test also
// takes this function's address, there only as a pointer value that differs from another one.
ErrorMarker DescribeS(const DataType*, DataSerializer* stream)
{
	return DescribeMember(stream, {"a", GetBuiltinDataType(BUILTIN_INT32_INDEX), 0, nullptr, 0});
}

TEST_F(BinaryWriterTest, AStructureGetsItsMemberTableAndTheMembersTypes)
{
	const Int32 five = 5;
	EXPECT_EQ(Document(&Type("t.S", 4, &DescribeS), &five), ReadFixture("struct_s.bin"));
}

TEST_F(BinaryWriterTest, SpecialAndRawValues)
{
	// UTF-8 goes in here: E2 98 BA is U+263A, and F0 9F 98 80 is U+1F600, which no longer fits in
	// 16 bits. The 300 letters are a length that no longer fits in one byte.
	String* threeHundred = MakeText(std::string(300, 'a').c_str());
	String* smiley = MakeText("\xE2\x98\xBA");
	String* grinning = MakeText("\xF0\x9F\x98\x80");
	char abc[] = "abc";
	CString cAbc{abc, 4, CString::BORROWED};
	const CString* cAbcPointer = &cAbc;
	const Id ab("ab");
	const InternedId absent;
	const DataType* noType = nullptr;
	const UInt8 identVoid = 0;
	const Int minusTwo = -2;
	const UInt three = 3;
	const Float64 oneAndAHalf = 1.5;
	const UInt16 u16 = 0x263A;
	const Utf32Char u32 = 0x1F600;
	const struct
	{
		const char* _fixture;
		const DataType* _type;
		// Points at the value itself. For the String, CString and DataType rows the value is a
		// pointer, so this is the address of that pointer and not the object it leads to.
		const void* _value;
	} rows[] = {
		{"value_string_300.bin", GetStringDataType(), &threeHundred},
		{"value_string_263a.bin", GetStringDataType(), &smiley},
		{"value_string_1f600.bin", GetStringDataType(), &grinning},
		{"value_cstring_abc.bin", GetCStringDataType(), &cAbcPointer},
		{"value_id_ab.bin", Builtin("tarvo.Id"), &ab},
		{"value_internedid_absent.bin", Builtin("tarvo.InternedId"), &absent},
		{"value_datatype_absent.bin", GetFixedDataType(FIXEDTYPE::DATATYPE), &noType},
		{"value_ident_void.bin", Builtin("tarvo.IDENT_VOID"), &identVoid},
		{"value_int_minus2.bin", Builtin("tarvo.Int"), &minusTwo},
		{"value_uint_3.bin", Builtin("tarvo.UInt"), &three},
		{"value_float_1_5.bin", Builtin("tarvo.Float"), &oneAndAHalf},
		{"value_utf16char_263a.bin", GetBuiltinDataType(0), &u16},
		{"value_utf32char_1f600.bin", GetBuiltinDataType(1), &u32},
	};
	for (const auto& row : rows)
	{
		SCOPED_TRACE(row._fixture);
		EXPECT_EQ(Document(row._type, row._value), ReadFixture(row._fixture));
	}
	// The caller's String keeps its width and text.
	EXPECT_EQ(smiley->_kind, STRINGKIND::UCS2);
	// TakeUtf8 uses up the reference it is given, so threeHundred isn't released again below as
	// the other two are.
	EXPECT_EQ(TakeUtf8(threeHundred), std::string(300, 'a'));
	ReleaseStringRef(smiley);
	ReleaseStringRef(grinning);
}

TEST_F(BinaryWriterTest, OnlyOneDocumentPerWriter)
{
	OutputRecord& record = NewRecord();
	void* writer = MakeWriter(record);
	const Int32 seven = 7;
	ASSERT_EQ(Write(writer, Builtin("tarvo.Int32"), &seven), nullptr);
	const std::string before = record.Bytes();
	const ErrorMarker again = Write(writer, Builtin("tarvo.Int32"), &seven);
	EXPECT_EQ(KindOf(again), KERNELERROR::ILLEGAL_STATE);
	EXPECT_EQ(Text(again), "Only one Write allowed at the top level");
	EXPECT_EQ(record.Bytes(), before);
	// The 19 bytes are the body of the first document: its header has gone out already, so it
	// doesn't count here.
	EXPECT_EQ(FindBinaryWriter(writer)->_fill, 19) << "nothing more buffered";
}

// What each operation answers on a writer with no document under way. The value passed after the
// method's index is the answer for a call that can't be made. Each is chosen unlike the expected
// result, so a pass shows that the method itself has answered.
TEST_F(BinaryWriterTest, TheNeutralOperations)
{
	void* writer = MakeWriter(NewRecord());
	const ErrorMarker data = CallObjectFunction<DataFormatBaseWriterMethods::WriteDataMethod, ErrorMarker>(writer,
		dataFormatBaseWriterInterfaceDeclaration, DataFormatBaseWriterMethods::WRITE_DATA, ErrorMarker(nullptr), "x", Int(1), Int(1));
	EXPECT_EQ(Text(data), "<net.tarvo.error.FunctionNotImplementedErrorImpl>");
	static const Id none("none");
	const Id& format = CallObjectFunction<GetFormatMethod, const Id&>(writer, dataSerializeInterfaceDeclaration, DATASERIALIZEMETHOD::GET_FORMAT, none);
	EXPECT_EQ(format, GetEmptyId());
	const ErrorMarker defaults = CallObjectFunction<RegisterDefaultsMethod, ErrorMarker>(writer, dataSerializeInterfaceDeclaration,
		DATASERIALIZEMETHOD::REGISTER_DEFAULTS, PrivateGetNullReturnError(3), HelperFactory(nullptr), HelperDeleter(nullptr));
	EXPECT_EQ(defaults, nullptr);
	const ErrorMarker described = CallObjectFunction<DescribeElementMethod, ErrorMarker>(writer, dataSerializeInterfaceDeclaration,
		DATASERIALIZEMETHOD::DESCRIBE_ELEMENT, PrivateGetNullReturnError(3), "a", Builtin("tarvo.Int32"), Int(0), nullptr, UInt32(0), UInt(0),
		UInt(0));
	EXPECT_EQ(Text(described), "DescribeElement setup missing");
}

// Registers two substitutions in turn and then the held one again. The payloads are just two
// different addresses to compare; nothing here calls them.
TEST_F(BinaryWriterTest, ASubstitutionIsReplacedAndTheHeldOneKept)
{
	void* writer = MakeWriter(NewRecord());
	BinaryWriter* data = FindBinaryWriter(writer);
	const auto substitute = [&](const DelegateBase& substitution) {
		return CallObjectFunction<RegisterObjectSubstitutionMethod, ErrorMarker>(writer, dataSerializeInterfaceDeclaration,
			DATASERIALIZEMETHOD::REGISTER_OBJECT_SUBSTITUTION, PrivateGetNullReturnError(3), substitution);
	};
	DelegateBase first;
	first._payload[0] = reinterpret_cast<void*>(&Builtin);
	ASSERT_EQ(substitute(first), nullptr);
	EXPECT_EQ(data->_state._substitution._payload[0], first._payload[0]);
	DelegateBase second;
	second._payload[0] = reinterpret_cast<void*>(&DescribeS);
	ASSERT_EQ(substitute(second), nullptr);
	EXPECT_EQ(data->_state._substitution._payload[0], second._payload[0]);
	// Source and target are the same object here, so an assignment that cleared the target first
	// would lose the payload it is about to copy.
	EXPECT_EQ(substitute(data->_state._substitution), nullptr);
	EXPECT_EQ(data->_state._substitution._payload[0], second._payload[0]);
}

// 20000 characters are more than the 16384 bytes the buffer holds, so they can't be collected in
// it. What was buffered before has to leave first, or the bytes would reach the stream in the
// wrong order.
TEST_F(BinaryWriterTest, ALongStringGoesPastTheBufferInOneWrite)
{
	OutputRecord& record = NewRecord();
	void* writer = MakeWriter(record);
	String* text = MakeText(std::string(20000, 'x').c_str());
	ASSERT_EQ(Write(writer, GetStringDataType(), &text), nullptr);
	ReleaseStringRef(text);
	ASSERT_EQ(Close(writer), nullptr);
	// The header, what was buffered before the characters, the characters.
	ASSERT_EQ(record._writes.size(), size_t(3));
	EXPECT_EQ(record._writes[0], ReadFixture("header_empty.bin"));
	// The length 30 is given because the bytes hold nulls. 0x17 is 23, the number of characters in
	// the type's id, and 20 4E is 20000 with the low byte first: 0x4E20.
	EXPECT_EQ(record._writes[1], std::string("\x17\0tarvo.StringInterface#1\0\0\x01\x20\x4E", 30));
	EXPECT_EQ(record._writes[2], std::string(20000, 'x'));
}

// The factory accepts an empty stream, and a byte can still be put into the buffer. The failure
// comes only with the flush, as the null-return error.
TEST_F(BinaryWriterTest, AnEmptyStreamSlotFailsTheFlush)
{
	const auto* factory = static_cast<const FactoryObject*>(binaryWriterFactory.GetObject());
	Result<void*> made{nullptr, nullptr};
	WriterFactory::Create(made, factory, OutputStreamRef());
	ASSERT_NE(made._value, nullptr);
	_writers.push_back(made._value);
	BinaryWriter* writer = FindBinaryWriter(made._value);
	ASSERT_EQ(writer->PutByte(1), nullptr);
	EXPECT_EQ(writer->FlushBuffer(), PrivateGetNullReturnError(0));
}

// The count is set by hand to 0xFFFF, 65535, instead of registering that many types. A known type
// has to be found before the limit is applied, or a full table would refuse types it already
// holds.
TEST_F(BinaryWriterTest, TypeIndicesEndAt65535)
{
	BinaryWriter* writer = FindBinaryWriter(MakeWriter(NewRecord()));
	const Result<MemberDescription*> int32 = writer->RegisterType({Builtin("tarvo.Int32"), nullptr});
	ASSERT_EQ(int32._error, nullptr);
	writer->_typeCount = 0xFFFF;
	const Result<MemberDescription*> known = writer->RegisterType({Builtin("tarvo.Int32"), nullptr});
	EXPECT_EQ(known._value, int32._value) << "a known type needs no index";
	const Result<MemberDescription*> next = writer->RegisterType({Builtin("tarvo.Int64"), nullptr});
	EXPECT_EQ(KindOf(next._error), KERNELERROR::ILLEGAL_ARGUMENT);
	EXPECT_EQ(Text(next._error), "Too many datatypes used");
}

TEST_F(BinaryWriterTest, MemberTablesEndBelow65535Elements)
{
	BinaryWriter* writer = FindBinaryWriter(MakeWriter(NewRecord()));
	MemberDescription description;
	ASSERT_TRUE(description._members.Resize(0xFFFF));
	const ErrorMarker error = writer->WriteMemberTable(description);
	EXPECT_EQ(KindOf(error), KERNELERROR::ILLEGAL_ARGUMENT);
	EXPECT_EQ(Text(error), "Too many members registered per structure");
	EXPECT_EQ(writer->_fill, 0);
}

TEST_F(BinaryWriterTest, ClosingStopsAtTheFirstFailure)
{
	const Int32 seven = 7;
	{
		OutputRecord& record = NewRecord();
		void* writer = MakeWriter(record);
		ASSERT_EQ(Write(writer, Builtin("tarvo.Int32"), &seven), nullptr);
		// Writes are numbered from 0, so the count so far is the number of the next one. The
		// header was write 0, which makes the flush in Close write 1, the one that fails.
		record._failingWrite = Int(record._writes.size());
		EXPECT_NE(Close(writer), nullptr);
		EXPECT_EQ(record._closes, 0) << "a failed flush leaves the close undone";
		EXPECT_EQ(FindBinaryWriter(writer)->_fill, 19) << "the body is still there";
	}
	OutputRecord& record = NewRecord();
	void* writer = MakeWriter(record);
	ASSERT_EQ(Write(writer, Builtin("tarvo.Int32"), &seven), nullptr);
	record._failClose = true;
	EXPECT_NE(Close(writer), nullptr);
	// The record counts the attempt even though it failed, and the document is complete by then,
	// as the flush comes before the close.
	EXPECT_EQ(record._closes, 1);
	EXPECT_EQ(record.Bytes(), ReadFixture("int32_root.bin"));
}

// Releasing a writer isn't a Close: the 19 body bytes in its buffer are dropped, and only the
// header has reached the stream.
TEST_F(BinaryWriterTest, AWriterReleasedUnclosedWritesNothingMore)
{
	OutputRecord& record = NewRecord();
	void* writer = MakeWriter(record);
	const Int32 seven = 7;
	ASSERT_EQ(Write(writer, Builtin("tarvo.Int32"), &seven), nullptr);
	// The fixture would release the writer a second time at the end, so its list is emptied first.
	_writers.clear();
	ReleaseObjectRef(writer);
	EXPECT_EQ(record.Bytes(), ReadFixture("int32_root.bin").substr(0, 8));
}

TEST_F(BinaryWriterTest, CopyingAWriterIsNotImplemented)
{
	void* writer = MakeWriter(NewRecord());
	testkit::StdoutCapture capture;
	const CreatedObject copy = CloneObject(writer);
	const std::string text = capture.Finish();
	EXPECT_EQ(copy._object, nullptr);
	EXPECT_EQ(Text(copy._error), "<net.tarvo.error.FunctionNotImplementedErrorImpl>");
	// The first component in class order that refuses is the writer base's.
	EXPECT_NE(text.find("Component tarvo.DataSerializeWriterClass has members, but CopyFrom is not implemented!"), std::string::npos) << text;
	EXPECT_NE(text.find("Stop"), std::string::npos) << text;
}

// Both documents have tarvo.Data as the type at the root, which doesn't tell what the Data holds,
// so the held type has to stand in the document too. An empty Data has its own golden file.
TEST_F(BinaryWriterTest, DataNamesTheHeldTypeBeforeTheValue)
{
	Data seven;
	const Int32 value = 7;
	ASSERT_EQ(seven.Set(Builtin("tarvo.Int32"), &value), nullptr);
	EXPECT_EQ(Document(Builtin("tarvo.Data"), &seven), ReadFixture("data_int32.bin"));
	const Data empty;
	EXPECT_EQ(Document(Builtin("tarvo.Data"), &empty), ReadFixture("data_empty.bin"));
}

// Sets the fill level by hand and puts one value. With 16384 bytes of room, 16380 + 4 fits exactly
// and nothing is sent, while 16381 + 4 is one too many: the 16381 bytes leave, and the number
// starts the emptied buffer. A block of 20000 never fits, so the 10 bytes go first, the block
// follows directly and the fill is 0.
TEST_F(BinaryWriterTest, NoValueIsSplitBetweenTwoWrites)
{
	const struct
	{
		const char* _name;
		Int _fill;
		// 1, 2, 4 or 8: a number of that width; else a block of that length.
		Int _size;
		std::vector<size_t> _writes;
		Int _fillAfter;
	} rows[] = {
		{"a number that fits", 16380, 4, {}, 16384},
		{"a number past the end", 16381, 4, {16381}, 4},
		{"a byte into a full buffer", 16384, 1, {16384}, 1},
		{"a block past the end", 10, 16380, {10}, 16380},
		{"a block larger than the buffer", 10, 20000, {10, 20000}, 0},
	};
	for (const auto& row : rows)
	{
		SCOPED_TRACE(row._name);
		OutputRecord& record = NewRecord();
		BinaryWriter* writer = FindBinaryWriter(MakeWriter(record));
		writer->_fill = row._fill;
		const std::string block(size_t(row._size), 'b');
		ErrorMarker error = nullptr;
		switch (row._size)
		{
		case 1:
			error = writer->Put(UInt8(1));
			break;
		case 4:
			error = writer->Put(UInt32(1));
			break;
		default:
			error = writer->PutBlock(block.data(), row._size);
		}
		ASSERT_EQ(error, nullptr);
		std::vector<size_t> writes;
		for (const std::string& write : record._writes)
			writes.push_back(write.size());
		EXPECT_EQ(writes, row._writes);
		EXPECT_EQ(writer->_fill, row._fillAfter);
	}
}

// Each row stores an option and writes the same Int32 document. A usable encoder shows in the
// header as the matching decoder, and the body is encoded. The other values leave the document
// exactly as without the option, and no call reports an error.
TEST_F(BinaryWriterTest, TheCompressionOptionNamesAnEncoderOrNothing)
{
	const Id invert("test.invert.enc");
	const Id zip("zip.enc");
	const Id noEncoder("test.invert");
	const Id base64("base64.enc");
	const Bool yes = true;
	const struct
	{
		const char* _name;
		const DataType* _type;
		const void* _value;
		// The header's conversion field, or null for none.
		const char* _decoder;
	} rows[] = {
		{"a registered encoder", Builtin("tarvo.Id"), &invert, "test.invert.dec"},
		{"Base64", Builtin("tarvo.Id"), &base64, "base64.dec"},
		{"an encoder the host lacks", Builtin("tarvo.Id"), &zip, nullptr},
		{"a Bool", Builtin("tarvo.Bool"), &yes, nullptr},
		{"an id without .enc", Builtin("tarvo.Id"), &noEncoder, nullptr},
	};
	const std::string plain = ReadFixture("int32_root.bin");
	const Int32 seven = 7;
	for (const auto& row : rows)
	{
		SCOPED_TRACE(row._name);
		OutputRecord& record = NewRecord();
		void* writer = MakeWriter(record);
		// Has to come before Write, which sends the header, where the decoder is named.
		ASSERT_EQ(StoreOption(writer, COMPRESSION_OPTION, row._type, row._value), nullptr);
		ASSERT_EQ(Write(writer, Builtin("tarvo.Int32"), &seven), nullptr);
		ASSERT_EQ(Close(writer), nullptr);
		EXPECT_EQ(record._closes, 1) << "the caller's stream is closed once";
		if (!row._decoder)
		{
			EXPECT_EQ(record.Bytes(), plain);
			continue;
		}
		// Eight fixed bytes, one byte for the name's length, the name, and 0xFF. For
		// test.invert.dec that is 8 + 1 + 15 + 1 = 25 bytes. The explicit 8 keeps the null byte in
		// the middle.
		const std::string header = std::string("\xFFTARVO\0\x63", 8) + char(strlen(row._decoder)) + row._decoder + "\xFF";
		const std::string bytes = record.Bytes();
		ASSERT_EQ(bytes.substr(0, header.size()), header);
		const Result<void*> decoder = CreateStreamConversion(Id(row._decoder), nullptr);
		ASSERT_EQ(decoder._error, nullptr);
		AdapterArray<Char> body;
		EXPECT_EQ(ConvertAll(static_cast<StreamConversion*>(decoder._value), bytes.data() + header.size(), Int(bytes.size() - header.size()),
					  MakeArrayAdapter(body), 0),
			nullptr);
		ReleaseObjectRef(decoder._value);
		EXPECT_EQ(std::string(body._data, size_t(body._count)), plain.substr(8)) << "the body decodes to the plain one";
	}
}

} // namespace
} // namespace tarvo::documenttest
