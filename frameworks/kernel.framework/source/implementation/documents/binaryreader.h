// The binary document reader "tarvo.DataFormatReaderBinaryClass": its input
// buffer, the document's type table with the stored member tables matched to
// the current descriptions, and the reading of one value along its member.
#pragma once

#include "implementation/documents/dataformat_utility.h"
#include "implementation/documents/dataserialize_impl.h"
#include "implementation/documents/readerlimits.h"
#include "implementation/documents/readervalidations.h"
#include "tarvo/arrayadapter.h"
#include "tarvo/basearray.h"
#include "tarvo/componentdefinition.h"
#include "tarvo/id.h"
#include "tarvo/iostreams.h"

namespace tarvo
{

inline constexpr char BINARY_READER_CLASS_ID[] = "tarvo.DataFormatReaderBinaryClass";

struct FileTypeEntry;

// What a stored member table entry adds to its element: where its stored
// value's type is defined, and the name the element points at.
struct StoredMember
{
	BaseArray<Char> _name;
	// 0xFFFF when the table stores none.
	UInt16 _fileType;
};

// One type or class the document defines.
struct FileTypeEntry
{
	// The current description of the type (or of the class's components).
	MemberDescription _description;
	// The stored member table, matched with the description: offset, access,
	// helper and memory type come from the description; -1 marks a member
	// that is read and dropped.
	MemberDescription _stored;
	BaseArray<StoredMember> _storedExtra;
	Id _id;
	// The type with its raw size and special flag.
	MemberEntry _classified{};
	ClassImpl* _class = nullptr;
};

// The reader's component data.
class BinaryReader
{
public:
	static constexpr Int BUFFER_SIZE = 16384;
	static constexpr Int SKIP_PIECE = 1024;
	static constexpr Int MAX_TYPE_INDEX = 0xFFFE;

	BinaryReader() = default;
	BinaryReader(const BinaryReader&) = delete;
	BinaryReader& operator=(const BinaryReader&) = delete;
	~BinaryReader()
	{
		_validation.Release();
		FreeTypes();
	}

	[[nodiscard]] ErrorMarker InitWithStream(const InputStreamRef& stream);
	[[nodiscard]] ErrorMarker ReadDocument(const Id& identifier, const DataPtr& root);
	[[nodiscard]] ErrorMarker CloseInput();

	// n bytes into dst, or consumed when dst is null.
	[[nodiscard]] ErrorMarker ReadBytes(void* dst, Int n);
	[[nodiscard]] ErrorMarker SkipBytes(Int n);
	template <typename T>
	[[nodiscard]] ErrorMarker Read(T& value)
	{
		return ReadBytes(&value, Int(sizeof(T)));
	}

	// The entry of the index, its definition read here when it is new.
	[[nodiscard]] Result<FileTypeEntry*> GetTypeEntry(UInt16 index);
	// The entry's id; a type's id is looked up, a class's is not.
	[[nodiscard]] Result<FileTypeEntry*> ReadTypeName(UInt16 index, Bool isType = true);
	[[nodiscard]] ErrorMarker ReadTypeDefinition(UInt16 index);

	// Structures and values (binaryreadervalues.cpp).
	[[nodiscard]] ErrorMarker ReadMemberTable(FileTypeEntry& entry);
	[[nodiscard]] ErrorMarker ReadMembers(void* object, FileTypeEntry& entry);
	[[nodiscard]] ErrorMarker ReadElement(MemberEntry& member, void* target, UInt16 typeIndex);

	void* _self = nullptr;
	InputStreamRef _stream;
	InputStreamRef _rawStream;
	// The description being built and the substitution.
	SerializerState _state{true};
	ReferenceTranslation _references;
	// Entries are made when their index is defined; an index named but not
	// yet defined costs its pointer only.
	BaseArray<FileTypeEntry*> _types;
	BaseArray<UInt8> _buffer;
	Int _bufferPos = 0;
	Int _bufferFill = 0;
	Bool _converting = false;
	Bool _skip = false;
	alignas(8) UInt8 _scratch[8] = {};
	Int _depth = 0;
	Int _valueCount = 0;
	ReaderValidations _validation;
	// Objects whose members follow the root, first in, first out.
	struct Delayed
	{
		FileTypeEntry* _entry;
		Bool _skip;
		void* _object;
	};
	BaseArray<Delayed> _delayed;

private:
	[[nodiscard]] ErrorMarker Refill(Int n);
	// The rest of the input through the decoding conversion of the id.
	[[nodiscard]] ErrorMarker StartConversion(const Id& id);
	void FreeTypes();
	[[nodiscard]] ErrorMarker MatchMember(FileTypeEntry& entry, Int index);
	[[nodiscard]] ErrorMarker CheckStoredTable(const FileTypeEntry& entry) const;
	[[nodiscard]] ErrorMarker ReadValue(MemberEntry& member, FileTypeEntry& entry, void* target);
	[[nodiscard]] ErrorMarker ReadConverted(MemberEntry& member, FileTypeEntry& entry, void* target);
	[[nodiscard]] ErrorMarker ReadSpecialValue(const DataType* type, void* target);
	[[nodiscard]] Result<Int> ReadLength(UInt8 sizeCode);
	// A text's header byte, then its length in the width the header's code gives.
	[[nodiscard]] Result<Int> ReadTextHeader(UInt8& header);
	[[nodiscard]] ErrorMarker ReadIdText(Id* id, Bool interned, void* target);
	[[nodiscard]] ErrorMarker ReadString(void* target);
	[[nodiscard]] ErrorMarker ReadCString(void* target, Id* asId);
	// Large texts arrive in pieces, so storage never runs far ahead of the input.
	[[nodiscard]] ErrorMarker ReadStaged(BaseArray<UInt8>& staged, Int count);
	// The characters of a text: the staged bytes, or read straight when none were staged.
	[[nodiscard]] ErrorMarker FillText(void* characters, Int bytes, const BaseArray<UInt8>& staged);
	[[nodiscard]] ErrorMarker ReadData(void* target);
	[[nodiscard]] ErrorMarker ReadDataArray(Data& data, UInt16 index, const DataType* type, Int count);
	[[nodiscard]] ErrorMarker ReadPointer(const DataType* type, void* target, void*& pointee);
	[[nodiscard]] ErrorMarker CountValue();
	// Containers (binaryreadercontainers.cpp); a map uses up the record after position.
	// dynamicIndex: the type the last DATATYPE member named.
	[[nodiscard]] ErrorMarker ReadContainer(FileTypeEntry& entry, Int& position, void* target, UInt16 dynamicIndex);
	[[nodiscard]] Result<Int> ReadCount();
	[[nodiscard]] ErrorMarker SkipElements(MemberEntry& member, UInt16 typeIndex, Int count);
	[[nodiscard]] ErrorMarker ReadArrayElements(const ArrayAdapter& array, MemberEntry& element, UInt16 typeIndex, Int count);
	[[nodiscard]] ErrorMarker ReadArray(MemberEntry& member, UInt16 typeIndex, void* target);
	[[nodiscard]] ErrorMarker ReadGenericArray(MemberEntry& member, void* target);
	[[nodiscard]] ErrorMarker ReadSet(MemberEntry member, UInt16 typeIndex, void* target, UInt16 dynamicIndex);
	[[nodiscard]] ErrorMarker ReadMap(MemberEntry values, UInt16 valueIndex, MemberEntry keys, UInt16 keyIndex, void* target, UInt16 dynamicIndex);
	// A record typed by the DATATYPE member before it reads values of that type.
	[[nodiscard]] ErrorMarker TypeDynamic(MemberEntry& record, UInt16& typeIndex, UInt16 dynamicIndex);
	// Values of a dynamically typed record go raw into storage of the container's
	// type: plain ones no larger than it only.
	[[nodiscard]] ErrorMarker CheckDynamicFits(const MemberEntry& record, const DataType* storage) const;
	// References and the objects of classes the document names (binaryreaderreferences.cpp).
	[[nodiscard]] ErrorMarker ReadReference(void* target, const DataType* type, FileTypeEntry& entry, Bool weak);
	[[nodiscard]] Result<FileTypeEntry*> ReadClass(const DataType* type, void*& object);
	[[nodiscard]] ErrorMarker ReadDelayedObjects();
};

extern ComponentDefinition binaryReaderComponent;

// The reader's data in the object, or null when the object is no binary reader.
BinaryReader* FindBinaryReader(const void* object);

} // namespace tarvo
