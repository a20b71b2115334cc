// The JSON and XML document writer, "tarvo.DataFormatWriterJsonClass" and
// "tarvo.DataFormatWriterXmlClass": one component code, told apart by
// `_xml`. A value becomes a sequence of element writes (a name, a value
// text or bracket, a quote flag); the placement turns each into one line,
// which goes as UTF-32 characters to the UTF-8 text encoder on the stream.
#pragma once

#include "implementation/documents/dataformat_utility.h"
#include "implementation/documents/dataserialize_impl.h"
#include "implementation/documents/referencetargets.h"
#include "implementation/documents/textplacement.h"
#include "tarvo/array.h"
#include "tarvo/basearray.h"
#include "tarvo/componentdefinition.h"
#include "tarvo/hashmap.h"
#include "tarvo/iostreams.h"

namespace tarvo
{

inline constexpr char JSON_WRITER_CLASS_ID[] = "tarvo.DataFormatWriterJsonClass";
inline constexpr char XML_WRITER_CLASS_ID[] = "tarvo.DataFormatWriterXmlClass";

// The writer's component data.
class TextWriter
{
public:
	explicit TextWriter(Bool xml) : _xml(xml), _placement(xml) {}
	TextWriter(const TextWriter&) = delete;
	TextWriter& operator=(const TextWriter&) = delete;
	~TextWriter();

	// Makes the UTF-8 encoder and its character writer on the stream.
	[[nodiscard]] ErrorMarker Start(const OutputStreamRef& stream);
	// The header, the content and the delayed sections; once per writer.
	[[nodiscard]] ErrorMarker WriteDocument(const Id& identification, const ConstDataPtr& value);
	// Forgets references and delayed items, flushes and drops the character
	// writer, closes the stream: the close error, else the flush error.
	[[nodiscard]] ErrorMarker CloseOutput();

	// One element write: its line goes out as one WriteData.
	[[nodiscard]] ErrorMarker WriteElement(const Char* name, const ElementValue& value);
	[[nodiscard]] ErrorMarker WriteElement(const Char* name, const Char* asciiValue, Bool quoted = false);
	// The line goes to the character writer with the lines before it, in
	// one WriteData once they fill a batch or the document ends: the bytes
	// on the stream are those of one call per line.
	[[nodiscard]] ErrorMarker WriteLine(const LineBuffer& line);
	[[nodiscard]] ErrorMarker FlushLines();

	// The description of the type or class, empty when new.
	[[nodiscard]] Result<MemberDescription*> FindDescription(const DescriptionKey& key);
	[[nodiscard]] ErrorMarker DescribeType(MemberDescription& description, const DataType* type);
	// One value along its entry, named name (null: the entry's name) (textvalues.cpp).
	[[nodiscard]] ErrorMarker WriteValue(const MemberEntry& entry, const void* value, const Char* name);
	[[nodiscard]] ErrorMarker WriteMembers(MemberDescription& description, const void* object);
	// The steps of the member walk (memberwalk.h).
	static constexpr Bool SKIPS_DEFAULTS = true;
	[[nodiscard]] Result<MemberDescription*> WriteTypeMember(const MemberEntry& entry, const DataType* type);
	[[nodiscard]] ErrorMarker WriteMember(const MemberEntry& entry, const void* member) { return WriteValue(entry, member, nullptr); }
	// A set, map or array member; position moves past a map's key entry.
	[[nodiscard]] ErrorMarker WriteContainer(const MemberDescription& description, Int& position, const void* member, const DataType* dynamicType,
		MemberDescription* dynamicDescription);
	// A reference's inner element writes (textreferences.cpp).
	[[nodiscard]] ErrorMarker WriteReference(const MemberEntry& entry, const void* value);
	[[nodiscard]] ErrorMarker WriteDelayedSections();

	void* _self = nullptr;
	Bool _xml;
	// The character writer (a DataFormatBaseWriterInterface object) and its encoder.
	void* _output = nullptr;
	OutputStreamRef _stream;
	void* _encoder = nullptr;
	SerializerState _state{false};
	ElementPlacement _placement;
	LineBuffer _line;
	LineBuffer _lines;
	// The value text being made, and the characters it is made from.
	LineBuffer _value;
	LineBuffer _scratch;
	Bool _written = false;
	Bool _delayAllowed = true;
	Bool _noReferences = false;
	Bool _sorted = false;
	UInt32 _referenceCount = 0;
	// How deep values nest, and the values written in place on the way down
	// that a cycle would meet again.
	Int _depth = 0;
	BaseArray<const void*> _path;

	// A weak reference met again writes a content not yet written (as a strong one).
	static constexpr Bool WEAK_WRITES_PENDING_CONTENT = true;
	HashMap<UInt, ReferenceRecord> _references{0.65};
	// An object whose members go into a section after the content, with the
	// path that led to it, which its section continues.
	struct DelayedItem
	{
		MemberDescription* _description;
		const void* _object;
		const Char* _where;
		Int _pathStart;
		Int _pathCount;
	};
	BaseArray<DelayedItem> _delayedItems;
	BaseArray<const void*> _delayedPaths;
	Int _nextDelayed = 0;
	// Single objects queued for a section: queued again, they would loop.
	HashMap<UInt, Bool> _delayedSingles;

private:
	// The value text of a simple type into _value; false for other types.
	[[nodiscard]] Result<Bool> MakeSimpleText(const DataType* type, const void* value);
	// Every typed member gets the description of its type.
	[[nodiscard]] ErrorMarker DescribeMemberTypes(MemberDescription& description);
	// The value at its address (null: absent) as text or in brackets.
	[[nodiscard]] ErrorMarker WriteTyped(const MemberEntry& entry, const void* value, const Char* name);
	[[nodiscard]] ErrorMarker WriteOfType(const DataType* type, const void* value, const Char* name);
	[[nodiscard]] ErrorMarker WriteDataValue(const void* value);
	// The type's id text, quoted.
	[[nodiscard]] ErrorMarker WriteTypeElement(const Char* name, const DataType* type);
	[[nodiscard]] ErrorMarker WriteItems(const DataType* type, const ArrayInstance* array, const Char* name);
	[[nodiscard]] ErrorMarker WriteSetOrMap(const MemberEntry& entry, const MemberEntry* keys, const void* member, const DataType* dynamicType,
		MemberDescription* dynamicDescription);
	[[nodiscard]] ErrorMarker EnterPath(const void* value, const Char* where);
	void LeavePath() { static_cast<void>(_path.Resize(_path.GetCount() - 1)); }
	[[nodiscard]] ErrorMarker WriteInPlace(MemberDescription& description, const void* value, const Char* where);
	[[nodiscard]] ErrorMarker QueueDelayed(MemberDescription* description, const void* object, Bool single, const Char* where);
	[[nodiscard]] ErrorMarker WriteContent(const Id& identification, const ConstDataPtr& value);
};

// The writer's data in the object, or null when the object is no JSON or XML writer.
TextWriter* FindTextWriter(const void* object);

} // namespace tarvo
