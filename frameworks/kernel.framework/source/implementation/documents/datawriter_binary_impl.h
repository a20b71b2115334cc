// The binary document writer "tarvo.DataFormatWriterBinaryClass": its state,
// its output buffer, the document's types with their descriptions, and the
// walk that writes one value along its element.
#pragma once

#include "implementation/documents/dataformat_utility.h"
#include "implementation/documents/dataformatslots.h"
#include "implementation/documents/dataserialize_impl.h"
#include "implementation/documents/referencetargets.h"
#include "implementation/documents/littleendian.h"
#include "tarvo/basearray.h"
#include "tarvo/componentdefinition.h"
#include "tarvo/hashmap.h"
#include "tarvo/iostreams.h"

namespace tarvo
{

inline constexpr char BINARY_WRITER_CLASS_ID[] = "tarvo.DataFormatWriterBinaryClass";

// The writer's component data.
class BinaryWriter
{
public:
	static constexpr Int BUFFER_SIZE = 16384;
	static constexpr Int MAX_TYPES = 0xFFFF;

	BinaryWriter() = default;
	BinaryWriter(const BinaryWriter&) = delete;
	BinaryWriter& operator=(const BinaryWriter&) = delete;

	// Keeps the stream, switches its own buffering off and sets up an empty
	// document with a zeroed buffer.
	[[nodiscard]] ErrorMarker Start(const OutputStreamRef& stream);
	// The header, then the root and the delayed contents, converted when the
	// option "tarvo.dataformat.compression" names an encoder ("….enc") that
	// can be made; the header then names its decoder ("….dec").
	[[nodiscard]] ErrorMarker WriteDocument(const Id& identifier, const ConstDataPtr& value);
	// Writes out the buffer and closes the streams; the first failure ends it
	// and leaves the tables. On success the references and delayed items go.
	[[nodiscard]] ErrorMarker CloseOutput();

	// The buffer: whole values, a block larger than the buffer goes directly.
	[[nodiscard]] ErrorMarker FlushBuffer();
	[[nodiscard]] ErrorMarker PutBlock(const void* bytes, Int count);
	[[nodiscard]] ErrorMarker PutByte(UInt8 byte);
	template <typename T>
	[[nodiscard]] ErrorMarker Put(T value);

	// The description of the type or class; a new key gets the next index.
	[[nodiscard]] Result<MemberDescription*> RegisterType(const DescriptionKey& key);
	// Id text and member table, right before the first value of the type.
	[[nodiscard]] ErrorMarker DescribeType(MemberDescription& description, const DataType* type);
	[[nodiscard]] ErrorMarker WriteMemberTable(MemberDescription& description);

	// One value along its element (binaryvalues.cpp).
	[[nodiscard]] ErrorMarker WriteValue(const MemberEntry& element, const void* value);
	[[nodiscard]] ErrorMarker WriteStructure(MemberDescription& description, const void* value, const Char* where);
	// The steps of the member walk (memberwalk.h); defaults are written too.
	static constexpr Bool SKIPS_DEFAULTS = false;
	[[nodiscard]] Result<MemberDescription*> WriteTypeMember(const MemberEntry& entry, const DataType* type);
	[[nodiscard]] ErrorMarker WriteMember(const MemberEntry& element, const void* member) { return WriteValue(element, member); }
	// A set, map or array member; `position` moves past a map's key element
	// (binarycontainers.cpp).
	// The type the last DATATYPE member named and its description (null: none).
	[[nodiscard]] ErrorMarker WriteContainer(const MemberDescription& description, Int& position, const void* member, const DataType* dynamicType,
		MemberDescription* dynamicDescription);
	// A reference word, or a weak slot with WEAK_REFERENCE (binaryreferences.cpp).
	[[nodiscard]] ErrorMarker WriteReference(const MemberEntry& element, const void* value);
	// The contents delayed to the end, first in first out, with those
	// delayed while they are written.
	[[nodiscard]] ErrorMarker WriteDelayedItems();

	void* _self = nullptr;
	UInt16 _typeCount = 0;
	OutputStreamRef _stream;
	// The caller's stream while a conversion's stream stands in front of it.
	OutputStreamRef _baseStream;
	// The description being built, the descriptions and the substitution.
	SerializerState _state{false};
	UInt32 _referenceCount = 0;
	Bool _delayAllowed = true;
	BaseArray<UInt8> _buffer;
	Int _fill = 0;
	// How deep structures nest, and the values written in place on the way
	// down that a cycle would meet again.
	Int _depth = 0;
	BaseArray<const void*> _path;

	// A weak reference met again writes a content not yet written (no: its index only).
	static constexpr Bool WEAK_WRITES_PENDING_CONTENT = false;
	HashMap<UInt, ReferenceRecord> _references{0.65};
	// A content written after the root.
	struct DelayedItem
	{
		MemberDescription* _description;
		const void* _object;
		const Char* _where;
	};
	BaseArray<DelayedItem> _delayedItems;
	Int _nextDelayed = 0;
	// Single objects queued for the end: queued again, they would loop.
	HashMap<UInt, Bool> _delayedSingles;

private:
	[[nodiscard]] ErrorMarker StartConversion(void* conversion);
	[[nodiscard]] ErrorMarker WriteSpecialValue(const MemberEntry& element, const void* value);
	[[nodiscard]] ErrorMarker WriteDataValue(const void* value);
	[[nodiscard]] ErrorMarker WriteString(const String* string);
	[[nodiscard]] ErrorMarker WriteCountedText(const void* bytes, Int length);
	[[nodiscard]] ErrorMarker WriteTypeIdText(const Id& id);
	[[nodiscard]] ErrorMarker WriteCount(UInt count);
	[[nodiscard]] ErrorMarker WriteTypeElement(const DataType* type, const void* value);
	[[nodiscard]] ErrorMarker WritePointer(const MemberEntry& element, const void* value);
	// Values written in place on the way down: meeting one again is a cycle.
	[[nodiscard]] ErrorMarker EnterPath(const void* value, const Char* where);
	void LeavePath();
	// The content of a value written in place, which must not be on the way down already.
	[[nodiscard]] ErrorMarker WriteInPlace(MemberDescription& description, const void* value, const Char* where);
	[[nodiscard]] ErrorMarker WriteArray(const MemberEntry& element, const void* member);
	[[nodiscard]] ErrorMarker WriteGenericArray(const MemberEntry& element, const void* member);
	[[nodiscard]] ErrorMarker WriteSetOrMap(const MemberEntry& element, const MemberEntry* keys, const void* member, const DataType* dynamicType,
		MemberDescription* dynamicDescription);
	[[nodiscard]] ErrorMarker WriteClassPart(const void* object, MemberDescription*& description);
	[[nodiscard]] ErrorMarker QueueDelayed(MemberDescription* description, const void* object, Bool single, const Char* where);
};

template <typename T>
ErrorMarker BinaryWriter::Put(T value)
{
	if constexpr (sizeof(T) == 1)
		return PutByte(UInt8(value));
	else
	{
		if (_fill > 0 && _fill + Int(sizeof(T)) > BUFFER_SIZE)
			if (const ErrorMarker error = FlushBuffer())
				return error;
		StoreLittleEndian(_buffer.GetFirst() + _fill, value);
		_fill += Int(sizeof(T));
		return nullptr;
	}
}

extern ComponentDefinition binaryWriterComponent;

// The writer's data in the object, or null when the object is no binary writer.
BinaryWriter* FindBinaryWriter(const void* object);

} // namespace tarvo
