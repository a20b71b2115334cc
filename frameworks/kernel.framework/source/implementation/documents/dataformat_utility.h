// The rule book that every serializer shares: the member description a type's
// DescribeIO fills, its checks and conditions, the helper classes with their
// nesting levels, and the defaults objects. Writers and readers walk the same
// description, so what one writes the other can read.
#pragma once

#include "implementation/documents/serializedmembers.h"
#include "implementation/errors/errorkinddefinition.h"
#include "implementation/objectmodel/atformat.h"
#include "tarvo/apibase.h"
#include "tarvo/basearray.h"
#include "tarvo/blockarray.h"
#include "tarvo/coreinterfacetypes.h"
#include "tarvo/datatype.h"
#include "tarvo/hashmap.h"
#include "tarvo/iostreams.h"
#include "tarvo/objectbase.h"

namespace tarvo
{

struct DataType;
class ClassImpl;
class Id;
class MemberDescription;

// How an element of a description is walked; bits not named here are kept
// as they come.
struct DESCRIBEFLAGS
{
	static constexpr UInt32 IF = 0x00001;
	static constexpr UInt32 ELSE = 0x00002;
	static constexpr UInt32 END = 0x00004;
	static constexpr UInt32 IGNORED = 0x00008;
	static constexpr UInt32 NOT_WRITTEN = 0x00010;
	static constexpr UInt32 CALL_HELPER_BEFORE_WRITE = 0x00020;
	static constexpr UInt32 CALL_HELPER_AFTER_READ = 0x00040;
	static constexpr UInt32 IN_HELPER = 0x00080;
	static constexpr UInt32 DELAYED = 0x00100;
	static constexpr UInt32 SET = 0x00200;
	static constexpr UInt32 MAP = 0x00400;
	static constexpr UInt32 ARRAY = 0x00800;
	static constexpr UInt32 POINTER = 0x01000;
	static constexpr UInt32 WEAK_REFERENCE = 0x02000;
	static constexpr UInt32 DATATYPE = 0x04000;
	static constexpr UInt32 DYNAMIC_TYPE = 0x08000;
	static constexpr UInt32 WRITE_IF_NOT_EMPTY = 0x20000;
};

// When a helper's hooks are called.
struct HELPERFLAGS
{
	static constexpr UInt32 INIT_BEFORE_READ = 0x01;
	static constexpr UInt32 INIT_BEFORE_WRITE = 0x02;
	static constexpr UInt32 FINISH_AFTER_READ = 0x04;
	static constexpr UInt32 FINISH_AFTER_WRITE = 0x08;
	static constexpr UInt32 VALIDATE_AFTER_DOCUMENT = 0x10;
};

// The codes a hook gets besides an element's name hash: the four letters
// packed big-endian.
struct HELPERCODE
{
	static constexpr UInt INIT = 0x696E6974;
	static constexpr UInt FINISH = 0x66696E61;
	static constexpr UInt VALIDATE = 0x76616C69;
};

// "tarvo.DataSerializeInterface#1" PrepareHelperClass (slot 2) and
// RegisterDefaults (slot 4).
using PrepareHelperClassMethod = ErrorMarker (*)(void* self, HelperFactory factory, HelperDeleter deleter, HelperHook readHook,
	HelperHook writeHook, UInt32 flags);
using RegisterDefaultsMethod = ErrorMarker (*)(void* self, HelperFactory factory, HelperDeleter deleter);

// One helper class of a description, with one instance per nesting level.
class HelperRecord
{
public:
	HelperRecord() = default;
	HelperRecord(HelperRecord&& other) noexcept = default;
	HelperRecord& operator=(HelperRecord&& other) noexcept;
	// Every instance goes to the deleter, in level order.
	~HelperRecord() { DeleteInstances(); }

	[[nodiscard]] ErrorMarker EnterHelperLevel();
	[[nodiscard]] ErrorMarker LeaveHelperLevel();
	// The instance of the current level; null outside every level.
	void* GetInstance() const { return _level >= 0 && _level < _instances.GetCount() ? _instances[_level] : nullptr; }
	// The instance that validation after the document gets: that of the
	// outermost level, which every record holds from its preparation on.
	void* GetValidationInstance() const { return _instances.IsEmpty() ? nullptr : _instances[0]; }

	BaseArray<void*> _instances;
	Int _level = -1;
	HelperFactory _factory = nullptr;
	HelperDeleter _deleter = nullptr;
	HelperHook _readHook = nullptr;
	HelperHook _writeHook = nullptr;
	UInt32 _flags = 0;
	Int _baseOffset = 0;

private:
	void DeleteInstances();
};

// A registered object holding a type's default member values.
struct DefaultsRecord
{
	void* _object;
	HelperDeleter _deleter;
	Int _baseOffset;
};

// One element of a description; all zero when appended.
struct MemberEntry
{
	Int _memberOffset;
	const Char* _name;
	UInt _nameHash;
	const void* _access;
	MemberDescription* _description;
	UInt32 _flags;
	UInt _conditionMask;
	UInt _conditionValue;
	HelperRecord* _helper;
	DefaultsRecord* _defaults;
	const DataType* _type;
	Int _rawSize;
	Bool _isSpecialType;
};

// h = h * 31 + byte over the unsigned bytes, 64-bit wrap-around; 0 for none.
UInt GetMemberNameHash(const Char* name);

// Type, raw size and special flag of the entry from the type; null clears them.
void SetMemberDataType(MemberEntry& entry, const DataType* type);

// The class registered under the id in "tarvo.Classes", or null.
ClassImpl* FindRegisteredClass(const Id& id);

// The elements of one data type or class, filled by one describe run and
// then only read.
class MemberDescription
{
public:
	MemberDescription() = default;
	MemberDescription(const MemberDescription&) = delete;
	MemberDescription& operator=(const MemberDescription&) = delete;
	// Helper instances and defaults objects go to their deleters.
	~MemberDescription();

	void BeginDescribe(Bool tolerateDuplicates, Int baseOffset);
	[[nodiscard]] ErrorMarker EndDescribe();
	[[nodiscard]] ErrorMarker DescribeElement(const Char* name, const DataType* type, Int offset, const void* access, UInt32 flags, UInt mask,
		UInt value);
	[[nodiscard]] ErrorMarker PrepareHelperClass(HelperFactory factory, HelperDeleter deleter, HelperHook readHook, HelperHook writeHook,
		UInt32 flags);
	[[nodiscard]] ErrorMarker RegisterDefaults(HelperFactory factory, HelperDeleter deleter);

	// The member's bytes as an unsigned number of its type's width.
	static Result<UInt> GetConditionValue(const DataType* type, const void* member);
	// Moves position (at an IF or ELSE) past the branch: to the matching
	// taken ELSE or past the END; at most to the end of the members.
	void SkipConditionalElements(Int& position, Bool toMatchingElse, UInt value) const;

	// The first element of the name (hash, then text), or null.
	const MemberEntry* FindMember(const Char* name) const;

	// Around one value at the address: every helper record enters a level
	// and gets init on its side's flag; closing gives fina and leaves the
	// level. Closing on the reading side tells whether a record wants
	// validation after the document.
	[[nodiscard]] ErrorMarker OpenValue(void* value, Bool reading);
	[[nodiscard]] ErrorMarker CloseValue(void* value, Bool reading, Bool* validate = nullptr);
	// vali for every record that asks for it, each with its first instance.
	[[nodiscard]] ErrorMarker ValidateValue(void* value);
	// Whether the member of the value equals the one of its defaults object.
	static Bool IsDefaultValue(const MemberEntry& entry, const void* value);

	BaseArray<MemberEntry> _members;
	UInt16 _typeNumber = 0;
	Bool _described = false;
	BlockArray<HelperRecord, 4> _helpers;
	BlockArray<DefaultsRecord, 4> _defaults;
	Int _conditionDepth = 0;
	HelperRecord* _currentHelper = nullptr;
	DefaultsRecord* _currentDefaults = nullptr;
	Int _baseOffset = 0;
	Bool _tolerateDuplicates = false;

private:
	const MemberEntry* FindByName(const Char* name, UInt hash) const;
};

// What a serializer keeps a description for: a data type, and for objects
// their class.
struct DescriptionKey
{
	const DataType* _type;
	const ClassImpl* _class;

	Bool operator==(const DescriptionKey&) const = default;
};

struct DescriptionKeyHash
{
	static UInt Hash(const DescriptionKey& key)
	{
		return MixHashBits(reinterpret_cast<UInt>(key._type) * 31 + reinterpret_cast<UInt>(key._class));
	}
};

// A serializer's descriptions; nodes never move, so entries may point at them.
using DescriptionMap = HashMap<DescriptionKey, MemberDescription, DescriptionKeyHash>;

// The description of the key, made empty when the key is new.
[[nodiscard]] Result<MemberDescription*> FindOrAddDescription(DescriptionMap& types, const DescriptionKey& key);

// How a reader stored a reference (the document's reference kinds).
struct REFERENCEKIND
{
	static constexpr UInt8 NONE = 0;
	static constexpr UInt8 HERE = 1;
	static constexpr UInt8 BACK = 2;
	static constexpr UInt8 SHARED = 3;
	static constexpr UInt8 DELAYED = 4;
	static constexpr UInt8 SHARED_DELAYED = 5;
	static constexpr UInt8 BACK_OTHER = 6;
};

// A reference type that the object of a placeholder must satisfy once read.
struct RequiredType
{
	const DataType* _type;
	const RequiredType* _next;
};

// What an index of a document stands for while it is read.
struct ReferenceEntry
{
	enum class FORM : UInt8
	{
		VALUE,
		OBJECT,
		// An ObjectRef instance standing in for a class object read later.
		PLACEHOLDER,
	};

	void* _object;
	// A value's type after wrappers; null for class objects.
	const DataType* _type;
	FORM _form;
	// Of a placeholder: the types of the weak references to it.
	const RequiredType* _required = nullptr;
};

// Reference index to entry. Indices come from documents: memory follows the
// entries set, a dense part near them and a map for the rest.
class ReferenceIndexTable
{
public:
	ReferenceIndexTable() = default;
	ReferenceIndexTable(const ReferenceIndexTable&) = delete;
	ReferenceIndexTable& operator=(const ReferenceIndexTable&) = delete;

	// The entry set for the index, or null.
	const ReferenceEntry* Find(UInt32 index) const;
	[[nodiscard]] ErrorMarker Set(UInt32 index, const ReferenceEntry& entry);
	// Makes room in the dense part for indices below count where that stays
	// in proportion to the entries set; false when out of memory.
	[[nodiscard]] Bool Reserve(UInt count);
	void Clear();

private:
	Bool IsDense(UInt index) const;

	BlockArray<ReferenceEntry, 1024> _dense;
	HashMap<UInt32, ReferenceEntry> _sparse;
	Int _setCount = 0;
};

// Maps the reference indices of one document to the objects read for them,
// with placeholders for weak references that arrive before their target.
class ReferenceTranslation
{
public:
	ReferenceTranslation() = default;
	ReferenceTranslation(const ReferenceTranslation&) = delete;
	ReferenceTranslation& operator=(const ReferenceTranslation&) = delete;
	~ReferenceTranslation() { Reset(); }

	// Destroys the held values, releases the held objects and forgets every index.
	void Reset();
	// Reset, then finds the class of ObjectRef placeholders.
	[[nodiscard]] ErrorMarker Prepare();
	// Resolves one reference of the type; target is the reference's word (a
	// weak slot for weak references). True when handled; false when the
	// reader must read the members into object.
	[[nodiscard]] Result<Bool> Translate(UInt8 kind, UInt32 index, Bool& skip, UInt typeFlags, Bool isWeak, void* target, void*& object,
		const DataType* type, void* preCreated);
	// After a substitution returned another object than the one read.
	[[nodiscard]] ErrorMarker Substitute(UInt8 kind, UInt32 index, const DataType* type, void* target, void* replacement);
	[[nodiscard]] Bool EnsureSize(UInt count) { return _references.Reserve(count); }

	// What the index stands for now, or null.
	const ReferenceEntry* Find(UInt32 index) const { return _references.Find(index); }

private:
	struct ValueHolder
	{
		const DataType* _type;
		void* _value;
	};

	Result<Bool> TranslateBackReference(UInt32 index, Bool skip, UInt typeFlags, Bool isWeak, void* target, const DataType* type);
	// A new value of the reference's target type in a new holder.
	Result<void*> HoldNewValue(const DataType* type);
	[[nodiscard]] ErrorMarker HoldObject(void* object);
	[[nodiscard]] ErrorMarker SetEntry(UInt32 index, const ReferenceEntry& entry);
	// Stores the placeholder for the index, now also requiring the type;
	// nothing to store when it required the type already.
	[[nodiscard]] ErrorMarker SetPlaceholder(UInt32 index, ReferenceEntry placeholder, const DataType* type);

	ReferenceIndexTable _references;
	ClassImpl* _objectRefClass = nullptr;
	BlockArray<ValueHolder, 1024> _values;
	BlockArray<void*, 1024> _objects;
	BlockArray<RequiredType, 256> _requiredTypes;
};

// The binary document header: 0xFF, "TARVO", the identifier as a short Id,
// tagged fields (0x63: the conversion id of the body) and 0xFF. An empty
// stream slot fails every access with the shared null-return error.
inline constexpr UInt8 BINARY_HEADER_MARK = 0xFF;
inline constexpr char BINARY_HEADER_WORD[] = "TARVO";
inline constexpr UInt8 BINARY_HEADER_CONVERSION_TAG = 0x63;

// The stream's Write; the shared null-return error for an empty slot.
[[nodiscard]] ErrorMarker WriteToStream(const OutputStreamRef& stream, const void* bytes, Int count);
// One length byte, then the text; longer than 255 bytes fails and writes nothing.
[[nodiscard]] ErrorMarker WriteShortId(const OutputStreamRef& stream, const Id& id);
[[nodiscard]] ErrorMarker ReadShortId(const InputStreamRef& stream, Id& id);
// The whole header in one stream write; the conversion field only for a
// non-empty id. A refused id fails after writing the bytes before it.
[[nodiscard]] ErrorMarker WriteBinaryHeader(const OutputStreamRef& stream, const Id& identifier, const Id& conversion);
// Checks the header of a document of the requested identifier and hands back
// its conversion id (empty when the body is not converted); the stream then
// stands at the body's first byte.
[[nodiscard]] ErrorMarker CheckBinaryHeader(const InputStreamRef& stream, const Id& requested, Id& conversion);

// How deep structured values may nest in one document, on both sides: what
// a writer can write, its reader can read.
inline constexpr Int MAX_NESTING_DEPTH = 256;
// Its error text, the value named in place of @.
inline constexpr char NESTING_TOO_DEEP[] = "Nesting deeper than 256 levels at @";

// A type's id text for messages; the empty text for no type.
inline const Char* TypeText(const DataType* type)
{
	return type ? IdText(type->GetId()) : "";
}

// Counts one level of a serializer's depth while it lives; entering past
// the limit fails and counts nothing.
class NestingGuard
{
public:
	explicit NestingGuard(Int& depth) : _depth(depth) {}
	NestingGuard(const NestingGuard&) = delete;
	NestingGuard& operator=(const NestingGuard&) = delete;
	~NestingGuard()
	{
		if (_entered)
			--_depth;
	}

	// `where` names the value: its member name or its type's id.
	[[nodiscard]] ErrorMarker Enter(const Char* where);

private:
	Int& _depth;
	Bool _entered = false;
};

// The describe run of a value type: the type's DescribeIO on the serializer
// fills the description, which the serializer's slot `building` names
// meanwhile. A failure leaves the description not described.
[[nodiscard]] inline ErrorMarker DescribeValueType(MemberDescription& description, const DataType* type, DataSerializer* serializer,
	MemberDescription*& building)
{
	description.BeginDescribe(false, 0);
	building = &description;
	ErrorMarker error = CallTypeDescribeIO(type, serializer);
	if (!error)
		error = description.EndDescribe();
	building = nullptr;
	description._described = !error;
	return error;
}

// The describe run of a class: each component in class order describes
// its part at the component's offset; a name already described is dropped.
[[nodiscard]] inline ErrorMarker DescribeObjectClass(MemberDescription& description, const ClassImpl* cls, DataSerializer* serializer,
	MemberDescription*& building)
{
	using ComponentDescribe = ErrorMarker (*)(void* stream);
	const ValueBlock components = classInterfaceTable.GetComponents(cls);
	const auto* infos = static_cast<const ComponentInfo* const*>(components._first);
	for (Int i = 0; i < components._count; ++i)
	{
		description.BeginDescribe(true, infos[i]->_offset);
		building = &description;
		const auto describe = reinterpret_cast<ComponentDescribe>(infos[i]->_descriptor->_callbacks[DESCRIBE_CALLBACK]);
		ErrorMarker error = describe ? describe(serializer) : nullptr;
		if (!error)
			error = description.EndDescribe();
		building = nullptr;
		if (error)
			return error;
	}
	description._described = true;
	return nullptr;
}

} // namespace tarvo
