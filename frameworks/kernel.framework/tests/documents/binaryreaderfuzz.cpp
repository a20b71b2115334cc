// Arbitrary bytes as a binary document read into a root whose type the first
// byte chooses: built-in values, Data, a dictionary, and a structure with a
// condition, a text, an owned pointer to its own type and a Data member.
// Every outcome is a result; no count in the input may cost memory beyond
// the limits.
#include <cstddef>
#include <cstdint>
#include <iterator>
#include <new>

#include "datatypes/datatypefuzzsetup.h"
#include "documents/fuzzinputstream.h"
#include "implementation/dictionaries/datadictionaryrecord.h"
#include "implementation/dictionaries/datadictionaryserialize.h"
#include "implementation/dictionaries/datadictionarytype.h"
#include "implementation/documents/binaryreader.h"
#include "implementation/documents/readertemporary.h"
#include "implementation/objectmodel/entityhandlers.h"
#include "implementation/documents/serializedmembers.h"
#include "implementation/strings/xstring_valuetypes.h"
#include "tarvo/coreobjectinterfaces.h"
#include "tarvo/data.h"
#include "tarvo/datatypelib.h"
#include "tarvo/debugoutput.h"
#include "tarvo/stringrecord.h"
#include "tarvo/testkit/testobjectmodel.h"

using namespace tarvo;

namespace
{

testkit::TestClassInterface& classes = *new testkit::TestClassInterface;

// The reader of the current input; the serializer object forwards to it.
BinaryReader* current = nullptr;

ErrorMarker DescribeElement(void*, const char* name, const DataType* type, Int offset, const void* access, UInt32 flags, UInt mask, UInt value)
{
	return current->_state.DescribeElement(name, type, offset, access, flags, mask, value);
}

ErrorMarker PrepareHelperClass(void*, HelperFactory factory, HelperDeleter deleter, HelperHook readHook, HelperHook writeHook, UInt32 flags)
{
	return current->_state.PrepareHelperClass(factory, deleter, readHook, writeHook, flags);
}

constexpr Int SERIALIZE_BLOCK = 4096;
testkit::TestClass& serializerClass = *new testkit::TestClass(Int(sizeof(void*)));
struct SerializerObject
{
	const MTable* _mtable;
};
SerializerObject serializer{};

struct Fuzzed
{
	Int32 _x;
	String* _s;
	Int _v;
	Fuzzed* _p;
	Data _d;
};

DataType fuzzedType;

ErrorMarker DescribeFuzzed(const DataType*, DataSerializer* stream)
{
	const MemberDeclaration members[] = {
		{"x", GetBuiltinDataType(BUILTIN_INT32_INDEX), offsetof(Fuzzed, _x), nullptr, DESCRIBEFLAGS::IF, 1, 1},
		{"s", GetStringDataType(), offsetof(Fuzzed, _s), nullptr, 0},
		{nullptr, nullptr, 0, nullptr, DESCRIBEFLAGS::ELSE},
		{"v", GetBuiltinDataType(BUILTIN_INT64_INDEX), offsetof(Fuzzed, _v), nullptr, 0},
		{nullptr, nullptr, 0, nullptr, DESCRIBEFLAGS::END},
		{"p", &fuzzedType, offsetof(Fuzzed, _p), nullptr, DESCRIBEFLAGS::POINTER},
		{"d", GetBuiltinDataType(BUILTIN_DATA_INDEX), offsetof(Fuzzed, _d), nullptr, 0},
	};
	return DescribeMembers(stream, members);
}

void DestructFuzzed(const DataType*, void* values, Int count)
{
	for (Int i = 0; i < count; ++i)
	{
		Fuzzed* value = static_cast<Fuzzed*>(values) + i;
		if (value->_s)
			ReleaseStringRef(value->_s);
		if (value->_p)
		{
			DestructFuzzed(&fuzzedType, value->_p, 1);
			systemMethodTable.Free(value->_p);
		}
		value->_d.~Data();
	}
}

bool SetUp()
{
	if (!datatypefuzz::StartDataTypes())
		return false;
	// Types are looked up by id through the library's interface.
	dataTypeLibBinding._definition = &GetDataTypeLibImplementationRecord();
	if (BindInterfaceMethods(&dataTypeLibBinding))
		return false;
	SetConsoleOutputDisabled(true);
	documentfuzz::InstallFuzzStreamClass();
	UInt8* block = serializerClass.GetBlock(SERIALIZE_BLOCK);
	block[0] = 1;
	reinterpret_cast<MethodEntry*>(block + sizeof(UInt))[DATASERIALIZEMETHOD::DESCRIBE_ELEMENT] = {
		reinterpret_cast<MethodSlot>(&DescribeElement), 0};
	reinterpret_cast<MethodEntry*>(block + sizeof(UInt))[DATASERIALIZEMETHOD::PREPARE_HELPER_CLASS] = {
		reinterpret_cast<MethodSlot>(&PrepareHelperClass), 0};
	dataSerializeInterfaceDeclaration._value = reinterpret_cast<void*>(SERIALIZE_BLOCK);
	serializer._mtable = serializerClass.GetMTable();

	fuzzedType._id = Id("fuzz.Fuzzed");
	fuzzedType._size = sizeof(Fuzzed);
	fuzzedType._alignment = alignof(Fuzzed);
	fuzzedType._operations.Construct = [](const DataType*, void* values, Int count) {
		for (Int i = 0; i < count; ++i)
			new (static_cast<Fuzzed*>(values) + i) Fuzzed{0, nullptr, 0, nullptr, Data()};
	};
	fuzzedType._operations.Destruct = &DestructFuzzed;
	fuzzedType._operations.DescribeIO = &DescribeFuzzed;
	fuzzedType.InstallDefaultOperations();
	// Dictionaries: their record type, its interface and map tables.
	FillDataDictionaryTable(dataDictionaryInterfaceTable);
	FillDataDictionaryIteratorTable(dataDictionaryIteratorInterfaceTable);
	static_cast<void>(InitDictionaryMapAccessTables());
	return RegisterDataType(&fuzzedType) == nullptr && RegisterDataType(GetDataDictionaryRecordType()) == nullptr;
}

// The roots the first byte chooses from.
const DataType* RootType(uint8_t choice)
{
	const DataType* roots[] = {&fuzzedType, GetBuiltinDataType(BUILTIN_INT32_INDEX), GetStringDataType(), GetCStringDataType(),
		GetBuiltinDataType(BUILTIN_ID_INDEX), GetBuiltinDataType(BUILTIN_DATA_INDEX), GetBuiltinDataType(BUILTIN_UINT64_INDEX),
		GetDataDictionaryRecordType()};
	return roots[choice % std::size(roots)];
}

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size)
{
	static const bool ready = SetUp();
	if (!ready)
		__builtin_trap();
	if (size < 2)
		return 0;
	const DataType* type = RootType(data[0]);
	documentfuzz::FuzzStream stream = documentfuzz::MakeFuzzStream(data + 2, size - 2, data[1]);
	// Texts and ids are held in a word, zero when empty; other roots are built
	// through their operations.
	const Bool special = type == GetStringDataType() || type == GetCStringDataType() || type == GetBuiltinDataType(BUILTIN_ID_INDEX);
	ReaderTemporary root(type, special);
	if (!root.Get())
		return 0;
	{
		BinaryReader reader;
		current = &reader;
		reader._self = &serializer;
		// The slot borrows the stream: it lives on this frame, not in a counted block.
		*reader._stream.GetSlot() = reinterpret_cast<InputStreamInterface*>(&stream);
		if (!reader._buffer.Resize(BinaryReader::BUFFER_SIZE))
			__builtin_trap();
		static_cast<void>(reader.ReadDocument(Id(), DataPtr{type, root.Get()}));
		*reader._stream.GetSlot() = nullptr;
		current = nullptr;
	}
	if (stream._position > stream._size)
		__builtin_trap();
	return 0;
}
