/*
 * Builds the table of members that a class describes for input and output, and resolves the
 * references between objects while a document is read. A description runs from BeginDescribe to
 * EndDescribe; each element added in between is bound to the helper and the defaults registered
 * last before it. Around each value, OpenValue and CloseValue then enter and leave one level of
 * every helper, so a value nested in one of its own type gets its own helper instance. Reference
 * translation needs Prepare first. After that, its index table links each shared object to the
 * back references that name it, including weak ones that come before the object.
 */
#include "implementation/documents/dataformat_utility.h"

#include <cstring>
#include <utility>

#include "implementation/datatypes/dataregistration.h"
#include "implementation/datatypes/derivedtypes.h"
#include "implementation/errors/kernelerrors.h"
#include "implementation/kernelmodule.h"
#include "implementation/objectmodel/classimpl.h"
#include "implementation/strings/xstring_valuetypes.h"
#include "tarvo/data.h"
#include "tarvo/entity.h"
#include "tarvo/objectbase.h"
#include "tarvo/weakrefservices.h"

TARVO_TRANSLATION_UNIT(tarvo::kernelModule)

namespace tarvo
{

namespace
{

// An argument for GetBuiltinDataType, paired with the number of bytes a value of that type takes.
struct SizedType
{
	Int _index;
	Int _size;
};

// Built-in records whose values are plain little-endian numbers, with their
// width. Int, UInt, Float and the two character types are distinct records.
constexpr SizedType RAW_TYPES[] = {
	{25, 1}, {10, 1}, {11, 1}, {12, 2}, {16, 2}, {0, 2}, {13, 4}, {17, 4}, {20, 4}, {1, 4}, {14, 8}, {18, 8}, {21, 8}, {15, 8}, {19, 8}, {22, 8},
};

// IDENT_VOID, Id and InternedId; the strings and the type of data types
// come from their own registrations.
constexpr Int SPECIAL_BUILTINS[] = {2, 3, 4};

// DescribeElement refuses an element with any of these flags while no helper is current.
constexpr UInt32 HELPER_FLAGS = DESCRIBEFLAGS::CALL_HELPER_BEFORE_WRITE | DESCRIBEFLAGS::CALL_HELPER_AFTER_READ | DESCRIBEFLAGS::IN_HELPER;
// Elements with any of these flags may carry WRITE_IF_NOT_EMPTY, and they receive it in place of a
// defaults record.
constexpr UInt32 CONTAINER_FLAGS = DESCRIBEFLAGS::SET | DESCRIBEFLAGS::MAP | DESCRIBEFLAGS::ARRAY;
// Elements that never compare with a default: conditions, helper members,
// delayed objects and type members.
constexpr UInt32 NO_DEFAULTS_FLAGS = DESCRIBEFLAGS::IF | DESCRIBEFLAGS::ELSE | DESCRIBEFLAGS::END | DESCRIBEFLAGS::CALL_HELPER_BEFORE_WRITE |
	DESCRIBEFLAGS::IN_HELPER | DESCRIBEFLAGS::DELAYED | DESCRIBEFLAGS::DATATYPE;

// Types are matched by pointer, so a type that merely wraps a number is not found. 0 means that
// the value cannot be handled as plain bytes.
Int RawSizeOf(const DataType* type)
{
	for (const SizedType& raw : RAW_TYPES)
		if (type == GetBuiltinDataType(raw._index))
			return raw._size;
	return 0;
}

Bool IsSpecialType(const DataType* type)
{
	for (Int index : SPECIAL_BUILTINS)
		if (type == GetBuiltinDataType(index))
			return true;
	return type == GetStringDataType() || type == GetCStringDataType() || type == GetFixedDataType(FIXEDTYPE::DATATYPE);
}

Bool IsAsciiLetter(UChar c)
{
	return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z');
}

// The ranges are spelled out so that the answer does not depend on the locale; bytes from 0x80 up
// are refused.
Bool IsNameCharacter(UChar c)
{
	return IsAsciiLetter(c) || (c >= '0' && c <= '9') || c == '_';
}

ErrorMarker IllegalArgument(const char* message, const Char* name = nullptr)
{
	return MakeKernelError(KERNELERROR::ILLEGAL_ARGUMENT, TARVO_SOURCE_LOCATION, message, {name});
}

ErrorMarker OutOfMemory()
{
	return kernelErrors._create(KERNELERROR::OUT_OF_MEMORY, TARVO_SOURCE_LOCATION, nullptr);
}

// An empty name fails the first test, because its first character is the terminating 0. "_2nd"
// passes, while "2nd" is refused for its leading digit.
ErrorMarker CheckName(const Char* name)
{
	if (!IsAsciiLetter(UChar(name[0])) && name[0] != '_')
		return IllegalArgument("DescribeIO contains illegal member name '@'. Name must start with alphabetical character or '_'", name);
	for (const Char* c = name; *c; ++c)
		if (!IsNameCharacter(UChar(*c)))
			return IllegalArgument("DescribeIO contains illegal member name '@'. Only use alphanumeric characters or '_'", name);
	return nullptr;
}

} // namespace

// A result of 0 is taken by DescribeElement and FindMember to mean that there is no name.
UInt GetMemberNameHash(const Char* name)
{
	return HashIdText(name, IdTextLength(name));
}

// The size and the special mark are derived from the type, so the three fields must change
// together. A null type gives size 0 and no mark.
void SetMemberDataType(MemberEntry& entry, const DataType* type)
{
	entry._type = type;
	entry._rawSize = type ? RawSizeOf(type) : 0;
	entry._isSpecialType = type && IsSpecialType(type);
}

// The pointer is borrowed from the registration; a caller that keeps it must add its own
// reference, as Prepare does. The result is null if the extension point, the entry or the class
// reference type is missing.
ClassImpl* FindRegisteredClass(const Id& id)
{
	ExtensionPoint* point = extensionPointInterfaceTable.FindExtensionPoint(Id("tarvo.Classes"));
	const Data* value = point ? extensionPointInterfaceTable.FindExtension(point, id) : nullptr;
	const DataType* type = GetClassReferenceType();
	// The stored type must match before the cast below, which reads the data as a class pointer.
	if (!value || !type || value->GetType() != type)
		return nullptr;
	return *static_cast<ClassImpl* const*>(value->GetTypedPtr(type));
}

void HelperRecord::DeleteInstances()
{
	for (void* instance : _instances)
		_deleter(instance);
	static_cast<void>(_instances.Resize(0)); // shrinking cannot fail
}

HelperRecord& HelperRecord::operator=(HelperRecord&& other) noexcept
{
	// Moving a record onto itself would delete the very instances it is meant to keep.
	if (this == &other)
		return *this;
	// The old instances must go while _deleter is still the one that belongs to them.
	DeleteInstances();
	_instances = std::move(other._instances);
	_level = other._level;
	_factory = other._factory;
	_deleter = other._deleter;
	_readHook = other._readHook;
	_writeHook = other._writeHook;
	_flags = other._flags;
	_baseOffset = other._baseOffset;
	return *this;
}

// Level 0 is the outermost open value. With the one instance made by PrepareHelperClass, going
// from -1 to 0 finds 0 < 1 and reuses it; a nested value goes to 1, finds no instance there and
// has the factory make a second.
ErrorMarker HelperRecord::EnterHelperLevel()
{
	++_level;
	if (_level < _instances.GetCount())
		return nullptr;
	void* instance = _factory();
	if (!instance)
		return OutOfMemory();
	if (!_instances.Append(instance))
	{
		// The list did not take the instance, so nothing else would delete it.
		_deleter(instance);
		return OutOfMemory();
	}
	return nullptr;
}

// The instance of the level stays in the list and serves the next value opened at the same depth.
// Leaving more often than entering is reported as an error.
ErrorMarker HelperRecord::LeaveHelperLevel()
{
	if (_level < 0)
		return MakeKernelError(KERNELERROR::ILLEGAL_STATE, TARVO_SOURCE_LOCATION, "MemoryHelper levels not matching", {});
	--_level;
	return nullptr;
}

MemberDescription::~MemberDescription()
{
	// The helper records delete their own instances, whereas a defaults record does not own its
	// object in that way and needs the loop below.
	_helpers.Free();
	const Int count = _defaults.GetCount();
	for (Int i = 0; i < count; ++i)
	{
		const DefaultsRecord* record = _defaults.At(i);
		record->_deleter(record->_object);
	}
}

// The base offset is where the part being described starts within the whole value. With a base of
// 16, a member at offset 8 is recorded at 24. Clearing the current helper and defaults keeps the
// elements that follow from being bound to those of an earlier description.
void MemberDescription::BeginDescribe(Bool tolerateDuplicates, Int baseOffset)
{
	_tolerateDuplicates = tolerateDuplicates;
	_baseOffset = baseOffset;
	_currentHelper = nullptr;
	_currentDefaults = nullptr;
}

ErrorMarker MemberDescription::EndDescribe()
{
	// The state is reset before the check, so it is also clean when the conditions do not balance.
	BeginDescribe(false, 0);
	if (_conditionDepth != 0)
		return MakeKernelError(KERNELERROR::ILLEGAL_STATE, TARVO_SOURCE_LOCATION, "Number of If/End don't match", {});
	return nullptr;
}

// The hash rules out most entries cheaply and strcmp settles equal hashes. A hash of 0 must not be
// passed, because the else and end entries carry it and need not have a name. The first match in
// order of description wins.
const MemberEntry* MemberDescription::FindByName(const Char* name, UInt hash) const
{
	for (const MemberEntry& entry : _members)
		if (entry._nameHash == hash && strcmp(entry._name, name) == 0)
			return &entry;
	return nullptr;
}

const MemberEntry* MemberDescription::FindMember(const Char* name) const
{
	const UInt hash = GetMemberNameHash(name);
	return hash == 0 ? nullptr : FindByName(name, hash);
}

// Checks the combination of flags, name and condition first, then appends the entry and fills it
// in. A map takes two calls with the same name: the value half with its access functions, directly
// followed by the key half with none.
ErrorMarker MemberDescription::DescribeElement(const Char* name, const DataType* type, Int offset, const void* access, UInt32 flags,
	UInt mask, UInt value)
{
	// Offsets of helper members count from the helper instance, not from the value, so the base
	// does not apply to them.
	if (!(flags & DESCRIBEFLAGS::IN_HELPER))
		offset += _baseOffset;
	if ((flags & HELPER_FLAGS) && !_currentHelper)
		return IllegalArgument("DescribeIO uses DescribeHelper, but no helper exists.");
	if ((flags & DESCRIBEFLAGS::WEAK_REFERENCE) && type && (type == GetStringDataType() || type == GetCStringDataType()))
		return IllegalArgument("WeakRef not supported for datatypes String and CString.");
	if ((flags & DESCRIBEFLAGS::WRITE_IF_NOT_EMPTY) && !(flags & CONTAINER_FLAGS))
		return IllegalArgument("WRITE_IF_NOT_EMPTY cannot be combined with the specified flags.");
	const UInt hash = GetMemberNameHash(name);
	Int depthChange = 0;
	if (flags & DESCRIBEFLAGS::ELSE)
	{
		// An else has no name but may carry a mask and a value, which make it an "else if". With
		// both 0 it matches every value, since (value & 0) == 0.
		if (flags != DESCRIBEFLAGS::ELSE || hash != 0)
			return IllegalArgument("Else condition broken.");
		if (_conditionDepth == 0)
			return IllegalArgument("If statement missing");
	}
	else if (flags & DESCRIBEFLAGS::END)
	{
		if (flags != DESCRIBEFLAGS::END || hash != 0 || mask != 0 || value != 0)
			return IllegalArgument("End condition broken.");
		if (_conditionDepth == 0)
			return IllegalArgument("If statement missing");
		// The depth itself is changed further down, once the entry has been appended.
		depthChange = -1;
	}
	else
	{
		if (hash == 0)
			return IllegalArgument("DescribeIO contains elements with a missing name.");
		if (!(flags & DESCRIBEFLAGS::IF) && (mask != 0 || value != 0))
			return IllegalArgument("Illegal if condition.");
		// The key half of a map repeats the name of its value half.
		const Bool mapKey = (flags & DESCRIBEFLAGS::MAP) && !access;
		if (const MemberEntry* found = FindByName(name, hash))
		{
			if (_tolerateDuplicates)
			{
				// A tolerated duplicate is dropped and the first description stands. A key half is
				// added only if its value half was appended just before it. If a map "m" is
				// described twice, the second value half is dropped, and its key half then finds
				// the old value half, which is no longer last, and is dropped too.
				const Bool valueHalfBefore = found == &_members[_members.GetCount() - 1] && found->_access;
				if (!mapKey || !valueHalfBefore)
					return nullptr;
			}
			else if (!mapKey)
				return IllegalArgument("DescribeIO contains identical member name '@' multiple times.", name);
		}
		if (flags & DESCRIBEFLAGS::IF)
			depthChange = 1;
	}

	// This has to be read before the append, after which the last entry is the new one.
	const MemberEntry* previous = _members.IsEmpty() ? nullptr : &_members[_members.GetCount() - 1];
	const Bool afterMap = previous && (previous->_flags & DESCRIBEFLAGS::MAP);
	MemberEntry* entry = _members.Append();
	if (!entry)
		return OutOfMemory();
	// Changing the depth only now keeps it in step with the list when the append fails.
	_conditionDepth += depthChange;
	entry->_memberOffset = offset;
	entry->_name = name;
	entry->_nameHash = hash;
	entry->_access = access;
	entry->_flags = flags;
	entry->_conditionMask = mask;
	entry->_conditionValue = value;
	// The type of such elements is not fixed by the description, so none is stored, and the raw
	// size and special mark derived from it are cleared as well.
	SetMemberDataType(*entry, (flags & (DESCRIBEFLAGS::DATATYPE | DESCRIBEFLAGS::DYNAMIC_TYPE)) ? nullptr : type);
	// The entry keeps plain pointers to the records, so these must not change their address while
	// further helpers and defaults are added.
	entry->_helper = _currentHelper;
	entry->_defaults = _currentDefaults;

	if (hash != 0)
		if (ErrorMarker error = CheckName(name))
			return error;
	// The key half of a map is the one case allowed without access functions, and only directly
	// behind another map entry.
	if ((flags & (DESCRIBEFLAGS::SET | DESCRIBEFLAGS::MAP)) && !access && !((flags & DESCRIBEFLAGS::MAP) && afterMap))
		return IllegalArgument("Map/Set bit set, but access function missing.");
	if (entry->_defaults)
	{
		// Without a type there is no comparison to call, and IsDefaultValue reports false for an
		// entry without defaults. Containers are not compared either, but get the test for
		// emptiness instead.
		if (!entry->_type || (flags & NO_DEFAULTS_FLAGS))
			entry->_defaults = nullptr;
		else if (flags & CONTAINER_FLAGS)
		{
			entry->_defaults = nullptr;
			entry->_flags |= DESCRIBEFLAGS::WRITE_IF_NOT_EMPTY;
		}
	}
	return nullptr;
}

// Makes the instance for the outermost level at once, so a factory that fails is noticed during
// the description. Elements described from here on belong to this helper, until another is
// prepared or BeginDescribe clears it.
ErrorMarker MemberDescription::PrepareHelperClass(HelperFactory factory, HelperDeleter deleter, HelperHook readHook, HelperHook writeHook,
	UInt32 flags)
{
	void* instance = factory();
	if (!instance)
		return OutOfMemory();
	HelperRecord record;
	// The deleter is set before the instance goes in, because the record needs it to dispose of
	// its instances.
	record._deleter = deleter;
	if (!record._instances.Append(instance))
	{
		deleter(instance);
		return OutOfMemory();
	}
	record._factory = factory;
	record._readHook = readHook;
	record._writeHook = writeHook;
	record._flags = flags;
	// The hooks expect the address of the part that registered them; CallHook adds this offset to
	// the address of the value.
	record._baseOffset = _baseOffset;
	// A record that finds no room takes its instance to the deleter as it goes.
	HelperRecord* added = _helpers.Append(std::move(record));
	if (!added)
		return OutOfMemory();
	_currentHelper = added;
	return nullptr;
}

// The object made here serves as the standard that IsDefaultValue compares members with. It
// belongs to the description until the destructor deletes it.
ErrorMarker MemberDescription::RegisterDefaults(HelperFactory factory, HelperDeleter deleter)
{
	void* object = factory();
	if (!object)
		return OutOfMemory();
	DefaultsRecord* added = _defaults.Append({object, deleter, _baseOffset});
	if (!added)
	{
		deleter(object);
		return OutOfMemory();
	}
	_currentDefaults = added;
	return nullptr;
}

namespace
{

// A missing hook counts as success.
ErrorMarker CallHook(const HelperRecord& record, HelperHook hook, void* value, void* instance, UInt code)
{
	return hook ? hook(static_cast<char*>(value) + record._baseOffset, instance, code) : nullptr;
}

} // namespace

// Every helper enters a level, even one without an initialisation hook, because CloseValue leaves
// a level on every helper.
ErrorMarker MemberDescription::OpenValue(void* value, Bool reading)
{
	const UInt32 init = reading ? HELPERFLAGS::INIT_BEFORE_READ : HELPERFLAGS::INIT_BEFORE_WRITE;
	const Int count = _helpers.GetCount();
	for (Int i = 0; i < count; ++i)
	{
		HelperRecord& record = *_helpers.At(i);
		if (ErrorMarker error = record.EnterHelperLevel())
			return error;
		if (record._flags & init)
			if (ErrorMarker error = CallHook(record, reading ? record._readHook : record._writeHook, value, record.GetInstance(), HELPERCODE::INIT))
				return error;
	}
	return nullptr;
}

ErrorMarker MemberDescription::CloseValue(void* value, Bool reading, Bool* validate)
{
	const UInt32 finish = reading ? HELPERFLAGS::FINISH_AFTER_READ : HELPERFLAGS::FINISH_AFTER_WRITE;
	const Int count = _helpers.GetCount();
	for (Int i = 0; i < count; ++i)
	{
		HelperRecord& record = *_helpers.At(i);
		// The finishing hook has to run before the level is left, as it works on the instance of
		// that level.
		if (record._flags & finish)
			if (ErrorMarker error =
					CallHook(record, reading ? record._readHook : record._writeHook, value, record.GetInstance(), HELPERCODE::FINISH))
				return error;
		// The flag is only ever raised here, so one variable can gather the answer over many
		// values.
		if (reading && validate && (record._flags & HELPERFLAGS::VALIDATE_AFTER_DOCUMENT))
			*validate = true;
		if (ErrorMarker error = record.LeaveHelperLevel())
			return error;
	}
	return nullptr;
}

// This runs after the document, when the level of the value has been left, so it uses the instance
// for validation and not that of a level.
ErrorMarker MemberDescription::ValidateValue(void* value)
{
	const Int count = _helpers.GetCount();
	for (Int i = 0; i < count; ++i)
	{
		const HelperRecord& record = *_helpers.At(i);
		if (record._flags & HELPERFLAGS::VALIDATE_AFTER_DOCUMENT)
			if (ErrorMarker error = CallHook(record, record._readHook, value, record.GetValidationInstance(), HELPERCODE::VALIDATE))
				return error;
	}
	return nullptr;
}

// False also covers members that have no defaults, which therefore never count as default.
Bool MemberDescription::IsDefaultValue(const MemberEntry& entry, const void* value)
{
	const DefaultsRecord* defaults = entry._defaults;
	if (!defaults || !entry._type)
		return false;
	const char* member = static_cast<const char*>(value) + entry._memberOffset;
	// The recorded offset includes the base, but the defaults object begins at the described part.
	// With offset 24 and base 16 the member lies at 24 in the value and at 8 in the defaults
	// object.
	const char* standard = static_cast<const char*>(defaults->_object) + entry._memberOffset - defaults->_baseOffset;
	// A weak reference is compared by the bytes of its two pointer words, not by the objects it
	// leads to.
	if (entry._flags & DESCRIBEFLAGS::WEAK_REFERENCE)
		return memcmp(member, standard, 2 * sizeof(void*)) == 0;
	return entry._type->_operations.IsEqual(entry._type, member, standard, 0);
}

// The caller is not told whether the description was added or already there.
Result<MemberDescription*> FindOrAddDescription(DescriptionMap& types, const DescriptionKey& key)
{
	Bool created = false;
	const DescriptionMap::InsertResult found = types.FindOrInsert(key, created);
	if (found._error)
		return {found._error, nullptr};
	return {nullptr, &found._node->GetValue()};
}

ErrorMarker NestingGuard::Enter(const Char* where)
{
	// One guard counts at most once, however often it is entered. A refused guard leaves both the
	// depth and its own mark unchanged.
	if (_entered)
		return nullptr;
	if (_depth >= MAX_NESTING_DEPTH)
		return MakeKernelError(KERNELERROR::ILLEGAL_STATE, TARVO_SOURCE_LOCATION, NESTING_TOO_DEEP, {where});
	++_depth;
	_entered = true;
	return nullptr;
}

// The member's bytes are widened with zeros, not converted. A four-byte -1 gives 0xFFFFFFFF, and a
// four-byte float 1.0 gives its bit pattern 0x3F800000, so masks and values must be written for
// those bits.
Result<UInt> MemberDescription::GetConditionValue(const DataType* type, const void* member)
{
	UInt value = 0;
	const Int size = type ? RawSizeOf(type) : 0;
	if (size == 0)
		return {MakeKernelError(KERNELERROR::ILLEGAL_STATE, TARVO_SOURCE_LOCATION, "If conditions only allowed with integer or float base types.", {}),
			0};
	// Little-endian: the low bytes of the word take the member's bytes.
	memcpy(&value, member, size_t(size));
	return {nullptr, value};
}

// Starts at the element of an if or else and stops behind the matching else or end. Take 0 if
// (mask 1, value 1), 1 x, 2 else (mask 0, value 0), 3 y, 4 end. From 0 with value 0 and
// toMatchingElse, the position becomes 3; from 2 without it, the position becomes 5. If no end
// follows, it stops at the number of members.
void MemberDescription::SkipConditionalElements(Int& position, Bool toMatchingElse, UInt value) const
{
	Int depth = 1;
	const Int count = _members.GetCount();
	for (++position; position < count; ++position)
	{
		const MemberEntry& entry = _members[position];
		if (entry._flags & DESCRIBEFLAGS::ELSE)
		{
			// An else at a greater depth belongs to a nested if and is passed over.
			if (toMatchingElse && depth == 1 && (value & entry._conditionMask) == entry._conditionValue)
			{
				++position;
				return;
			}
		}
		else if (entry._flags & DESCRIBEFLAGS::END)
		{
			if (--depth == 0)
			{
				++position;
				return;
			}
		}
		else if (entry._flags & DESCRIBEFLAGS::IF)
			++depth;
	}
}

namespace
{

// Indices past the dense part stay in the map unless the dense part then
// holds at most this many entries more than twice the entries set.
constexpr Int DENSE_SLACK = 1024;

ErrorMarker BrokenReference()
{
	return MakeKernelError(KERNELERROR::ILLEGAL_STATE, TARVO_SOURCE_LOCATION, "File format contains broken reference.", {});
}

Bool IsKnownKind(UInt8 kind)
{
	return kind >= REFERENCEKIND::HERE && kind <= REFERENCEKIND::BACK_OTHER;
}

// These kinds bring an object and enter it in the table, where back references find it by index.
Bool IsSharedKind(UInt8 kind)
{
	return kind == REFERENCEKIND::SHARED || kind == REFERENCEKIND::SHARED_DELAYED;
}

// The type a plain value of the reference is made of, after wrapper types.
const DataType* ValueTypeOf(const DataType* referenceType)
{
	const DataType* target = GetTargetType(referenceType);
	return target ? target->Strip() : nullptr;
}

// Whether the object implements what a reference of the type requires.
Bool ObjectFits(const void* object, const DataType* type)
{
	const DataType* interfaces = GetTargetType(type);
	return interfaces && object &&
		ImplementsAllInterfaces(object, static_cast<const ObjectInterfaceDeclaration* const*>(interfaces->_members));
}

// Whether the entry may be read through a reference of the type: a value of
// the same type, or an object implementing what the reference requires (a
// weak reference may still point at a placeholder).
Bool EntryFits(const ReferenceEntry& entry, const DataType* type, UInt typeFlags, Bool isWeak)
{
	if (!(typeFlags & VALUEKIND::OBJECT_REF))
		return entry._form == ReferenceEntry::FORM::VALUE && entry._type == ValueTypeOf(type);
	if (entry._form == ReferenceEntry::FORM::PLACEHOLDER)
		return isWeak;
	return entry._form == ReferenceEntry::FORM::OBJECT && ObjectFits(entry._object, type);
}

// Whether the object may take the place of the entry: only a placeholder
// (an index names one object per document), and the object must satisfy
// every weak reference that points at it.
Bool MayTakeOver(const ReferenceEntry& entry, const void* object)
{
	if (entry._form != ReferenceEntry::FORM::PLACEHOLDER)
		return false;
	for (const RequiredType* required = entry._required; required; required = required->_next)
		if (!ObjectFits(object, required->_type))
			return false;
	return true;
}

// The reference word takes a strong reference to the object, releasing the old one.
ErrorMarker AssignStrong(const DataType* type, void* target, void* object)
{
	return type->_operations.CopyFrom(type, target, &object, 1);
}

ErrorMarker AssignWeak(void* slot, const void* object)
{
	auto* weak = static_cast<WeakRefSlot*>(slot);
	WeakRefServices::Reset(weak);
	return WeakRefServices::Set(weak, object) ? nullptr : OutOfMemory();
}

// Weak references to the old object now point at the new one.
ErrorMarker MoveWeakReferences(const void* from, const void* to)
{
	if (!from || !to || from == to || !weakRefServicesTable.HasWeakReferences(from))
		return nullptr;
	return weakRefServicesTable.MoveWeakReferences(from, to) ? nullptr : OutOfMemory();
}

} // namespace

// Limits the array by the number of entries set, not by the size of an index. An empty table takes
// indices up to 1025 into the array, as 2 * (0 + 1) + 1024 is 1026; index 4000000000 costs one map
// node instead.
Bool ReferenceIndexTable::IsDense(UInt index) const
{
	return index < UInt(_dense.GetCount()) || index < UInt(2 * (_setCount + 1) + DENSE_SLACK);
}

const ReferenceEntry* ReferenceIndexTable::Find(UInt32 index) const
{
	// An index covered by the array is never in the map, since Reserve moves such entries over. A
	// slot without an object is a gap that has not been set.
	if (index < UInt(_dense.GetCount()))
	{
		const ReferenceEntry* entry = const_cast<BlockArray<ReferenceEntry, 1024>&>(_dense).At(Int(index));
		return entry->_object ? entry : nullptr;
	}
	const auto* node = _sparse.Find(index);
	return node && node->GetValue()._object ? &node->GetValue() : nullptr;
}

ErrorMarker ReferenceIndexTable::Set(UInt32 index, const ReferenceEntry& entry)
{
	if (!IsDense(index))
	{
		Bool created = false;
		const auto found = _sparse.FindOrInsert(index, created);
		if (found._error)
			return found._error;
		found._node->GetValue() = entry;
		// Overwriting an entry must not raise the count, as the count decides how far the array
		// may grow.
		_setCount += created;
		return nullptr;
	}
	// Reserve also returns true when it declines to grow, but IsDense has just held for this
	// index, so success means that the slot exists.
	if (!Reserve(UInt(index) + 1))
		return OutOfMemory();
	ReferenceEntry* slot = _dense.At(Int(index));
	// An entry that Reserve moved out of the map already has its object here and is not counted
	// again.
	_setCount += !slot->_object;
	*slot = entry;
	return nullptr;
}

Bool ReferenceIndexTable::Reserve(UInt count)
{
	const Int before = _dense.GetCount();
	// A count of 0 ends at the first test, before count - 1 could wrap around. A count too large
	// for the array is no error; its entries go into the map one by one.
	if (count <= UInt(before) || !IsDense(count - 1))
		return true;
	if (!_dense.Resize(Int(count)))
		return false;
	// Entries of the map that the dense part now covers move into it.
	for (Int index = before; _sparse.GetCount() > 0 && index < Int(count); ++index)
		if (const auto* node = _sparse.Find(UInt32(index)))
		{
			*_dense.At(index) = node->GetValue();
			static_cast<void>(_sparse.Erase(UInt32(index))); // the node was just found
		}
	return true;
}

void ReferenceIndexTable::Clear()
{
	_dense.Free();
	_sparse.Reset();
	_setCount = 0;
}

// Gives back what the translation holds itself: the created values, the objects and the class. The
// table entries only borrow their pointers, so they are dropped without a release.
void ReferenceTranslation::Reset()
{
	for (Int i = 0; i < _values.GetCount(); ++i)
	{
		ValueHolder* holder = _values.At(i);
		holder->_type->_operations.Destruct(holder->_type, &holder->_value, 1);
	}
	for (Int i = 0; i < _objects.GetCount(); ++i)
		ReleaseObjectRef(*_objects.At(i));
	_values.Free();
	_objects.Free();
	_requiredTypes.Free();
	_references.Clear();
	if (_objectRefClass)
		ReleaseClassRef(std::exchange(_objectRefClass, nullptr));
}

// Must come before a document is read, because the class found here makes the placeholders for
// weak references to objects not yet met. The reset allows the translation to be used again.
ErrorMarker ReferenceTranslation::Prepare()
{
	Reset();
	ClassImpl* cls = FindRegisteredClass(Id("net.tarvo.core.impl.Object.ObjectImpl"));
	if (!cls)
		return MakeKernelError(KERNELERROR::ILLEGAL_STATE, TARVO_SOURCE_LOCATION, "Registration for ObjectRef missing", {});
	AddReference(cls);
	_objectRefClass = cls;
	return nullptr;
}

Result<void*> ReferenceTranslation::HoldNewValue(const DataType* type)
{
	const DataType* valueType = ValueTypeOf(type);
	if (!valueType)
		return {BrokenReference(), nullptr};
	// The holder is appended before the value exists, so a full list cannot leave a created value
	// without an owner. If the creation fails, the holder stays with a null word, which Reset
	// destructs like the others.
	ValueHolder* holder = _values.Append({type, nullptr});
	if (!holder)
		return {OutOfMemory(), nullptr};
	CreatedValue made = CallTypeCreate(valueType);
	if (made._error)
		return {made._error, nullptr};
	// The holder takes over the reference the creation gave.
	type->_operations.MoveFrom(type, &holder->_value, &made._value, 1);
	return {nullptr, holder->_value};
}

// Takes over the caller's reference even on failure, where it is released at once.
ErrorMarker ReferenceTranslation::HoldObject(void* object)
{
	if (_objects.Append(object))
		return nullptr;
	ReleaseObjectRef(object);
	return OutOfMemory();
}

ErrorMarker ReferenceTranslation::SetEntry(UInt32 index, const ReferenceEntry& entry)
{
	return _references.Set(index, entry);
}

// Records one more type that the later object has to satisfy. A type already in the chain needs no
// change, since the entry then is in the table already.
ErrorMarker ReferenceTranslation::SetPlaceholder(UInt32 index, ReferenceEntry placeholder, const DataType* type)
{
	for (const RequiredType* required = placeholder._required; required; required = required->_next)
		if (required->_type == type)
			return nullptr;
	// The new link points at the old chain, so earlier requirements remain in force.
	placeholder._required = _requiredTypes.Append({type, placeholder._required});
	if (!placeholder._required)
		return OutOfMemory();
	return SetEntry(index, placeholder);
}

// The result true means that the reference is settled here, with no value left to read; the other
// kinds return false.
Result<Bool> ReferenceTranslation::TranslateBackReference(UInt32 index, Bool skip, UInt typeFlags, Bool isWeak, void* target,
	const DataType* type)
{
	// A skipped reference touches neither the target nor the table, and its index is not checked.
	if (skip)
		return {nullptr, true};
	if (const ReferenceEntry* entry = _references.Find(index))
	{
		if (!EntryFits(*entry, type, typeFlags, isWeak))
			return {BrokenReference(), false};
		if (entry->_form == ReferenceEntry::FORM::PLACEHOLDER)
			if (ErrorMarker error = SetPlaceholder(index, *entry, type))
				return {error, false};
		return {isWeak ? AssignWeak(target, entry->_object) : AssignStrong(type, target, entry->_object), true};
	}
	// A strong reference must come after its object; only a weak one may name an index that is
	// still unset.
	if (!isWeak)
		return {BrokenReference(), false};
	ReferenceEntry placeholder{};
	if (typeFlags & VALUEKIND::OBJECT_REF)
	{
		if (!_objectRefClass)
			return {kernelErrors._create(KERNELERROR::NULLPTR, TARVO_SOURCE_LOCATION, nullptr), false};
		const Result<void*> made = NewObjectOf(_objectRefClass);
		if (made._error)
			return {made._error, false};
		if (ErrorMarker error = HoldObject(made._value))
			return {error, false};
		placeholder = {made._value, nullptr, ReferenceEntry::FORM::PLACEHOLDER};
		if (ErrorMarker error = SetPlaceholder(index, placeholder, type))
			return {error, false};
	}
	else
	{
		// A value can be created before its contents are known, as its type is. Translate later
		// hands out this same value to be filled, so the weak reference need not be moved.
		const Result<void*> made = HoldNewValue(type);
		if (made._error)
			return {made._error, false};
		placeholder = {made._value, ValueTypeOf(type), ReferenceEntry::FORM::VALUE};
		if (ErrorMarker error = SetEntry(index, placeholder))
			return {error, false};
	}
	return {AssignWeak(target, placeholder._object), true};
}

// Prepares target and table for one reference and passes back in object what the caller is to
// fill. If a weak reference to index 5 came first, a placeholder stands at 5. A shared object with
// index 5 must then satisfy all types asked for so far, takes over the placeholder's weak
// references and replaces its entry.
Result<Bool> ReferenceTranslation::Translate(UInt8 kind, UInt32 index, Bool& skip, UInt typeFlags, Bool isWeak, void* target, void*& object,
	const DataType* type, void* preCreated)
{
	object = nullptr;
	if (!IsKnownKind(kind) || !type)
		return {IllegalArgument("Unknown reference kind or type."), false};
	if (kind == REFERENCEKIND::BACK || kind == REFERENCEKIND::BACK_OTHER)
		return TranslateBackReference(index, skip, typeFlags, isWeak, target, type);
	// Only back references may be weak. The object of another kind is read
	// as for a strong reference; the table holds it, so the weak slot that
	// asked can point at it.
	TARVO_ASSERT_MESSAGE(!isWeak, "isWeakRef == false");
	const Bool shared = IsSharedKind(kind);
	const Bool isObject = (typeFlags & VALUEKIND::OBJECT_REF) != 0;
	// A class object is made by the reader before it is stored here.
	if (isObject && !preCreated)
		return {kernelErrors._create(KERNELERROR::NULLPTR, TARVO_SOURCE_LOCATION, nullptr), false};
	const ReferenceEntry* existing = shared ? _references.Find(index) : nullptr;
	if (existing && (isObject ? !MayTakeOver(*existing, preCreated) : !EntryFits(*existing, type, typeFlags, false)))
		return {BrokenReference(), false};
	// The caller's wish is kept, because skip is cleared for shared objects: they must be read
	// even within skipped data, since a later back reference may name them.
	const Bool skipping = skip;
	// Held by the table: what a skipped shared object or a weak slot cannot own.
	const Bool hold = (shared && skipping) || (isWeak && !skipping);
	if (shared)
		skip = false;
	if (existing && !isObject)
		// A placeholder of an earlier weak reference becomes the value.
		object = existing->_object;
	else if (hold && isObject)
	{
		// HoldObject consumes a reference, so one is added and the caller's own stays untouched.
		AddReference(preCreated);
		if (ErrorMarker error = HoldObject(preCreated))
			return {error, false};
		object = preCreated;
	}
	else if (hold)
	{
		const Result<void*> made = HoldNewValue(type);
		if (made._error)
			return {made._error, false};
		object = made._value;
	}
	else if (!skipping && isObject)
	{
		if (ErrorMarker error = AssignStrong(type, target, preCreated))
			return {error, false};
		object = preCreated;
	}
	else if (!skipping)
	{
		const DataType* valueType = ValueTypeOf(type);
		if (!valueType)
			return {BrokenReference(), false};
		CreatedValue made = CallTypeCreate(valueType);
		if (made._error)
			return {made._error, false};
		type->_operations.MoveFrom(type, target, &made._value, 1);
		// The created value now belongs to the target, so its address is read back from there.
		object = *static_cast<void**>(target);
	}
	// In these cases the object came from the table's holdings and the target does not refer to it
	// yet.
	if (object && !skipping && (hold || (existing && !isObject)))
		if (ErrorMarker error = isWeak ? AssignWeak(target, object) : AssignStrong(type, target, object))
			return {error, false};
	if (!shared || !object || (existing && !isObject))
		return {nullptr, false};
	// This has to precede SetEntry, which overwrites the entry that existing points to and with it
	// the address of the placeholder.
	if (existing)
		if (ErrorMarker error = MoveWeakReferences(existing->_object, object))
			return {error, false};
	const ReferenceEntry entry{object, isObject ? nullptr : ValueTypeOf(type), isObject ? ReferenceEntry::FORM::OBJECT : ReferenceEntry::FORM::VALUE};
	return {SetEntry(index, entry), false};
}

// Puts another object in the place of one that Translate has already dealt with. A shared index
// must therefore have an entry, and unlike in Translate a full object may be replaced, not just a
// placeholder.
ErrorMarker ReferenceTranslation::Substitute(UInt8 kind, UInt32 index, const DataType* type, void* target, void* replacement)
{
	if (!IsKnownKind(kind) || kind == REFERENCEKIND::BACK || kind == REFERENCEKIND::BACK_OTHER || !type)
		return IllegalArgument("Unknown reference kind or type.");
	if (!replacement)
		return kernelErrors._create(KERNELERROR::NULLPTR, TARVO_SOURCE_LOCATION, nullptr);
	const Bool shared = IsSharedKind(kind);
	const ReferenceEntry* existing = shared ? _references.Find(index) : nullptr;
	const Bool isObject = (type->_flags & VALUEKIND::OBJECT_REF) != 0;
	if (shared && (!existing || (isObject ? existing->_form == ReferenceEntry::FORM::VALUE : !EntryFits(*existing, type, type->_flags, false))))
		return BrokenReference();
	if (ErrorMarker error = AssignStrong(type, target, replacement))
		return error;
	if (!shared)
		return nullptr;
	// The copy keeps the value type and the chain of required types; only the object and, for a
	// placeholder, the form change.
	ReferenceEntry entry = *existing;
	const void* previous = entry._object;
	entry._object = replacement;
	// Left as a placeholder, the entry would be refused to strong references by EntryFits.
	if (entry._form == ReferenceEntry::FORM::PLACEHOLDER)
		entry._form = ReferenceEntry::FORM::OBJECT;
	if (ErrorMarker error = SetEntry(index, entry))
		return error;
	return MoveWeakReferences(previous, replacement);
}

} // namespace tarvo
