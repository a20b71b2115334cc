// Objects that carry a dictionary: the empty class that refuses to store, the
// plain class with an embedded record, the locked class that guards its
// record with a spin lock, the synchronised class whose entries threads add
// without a lock and the reference class, a view on someone else's
// DataDictionary variable. Each class is ObjectImpl and one component of the
// class's own id.
#include <cstddef>
#include <iterator>
#include <new>
#include <utility>

#include "implementation/dictionaries/datadictionaryobject_impl.h"
#include "implementation/dictionaries/datadictionarytype.h"
#include "implementation/documents/serializedmembers.h"
#include "implementation/errors/errorkinddefinition.h"
#include "implementation/kernelcomponents.h"
#include "implementation/kernelmodule.h"
#include "implementation/objectmodel/classimpl.h"
#include "tarvo/baseref.h"
#include "tarvo/classdefinition.h"
#include "tarvo/coreobjectinterfaces.h"
#include "tarvo/datadictionaryobject.h"
#include "tarvo/debugoutput.h"
#include "tarvo/errorcreators.h"
#include "tarvo/staticzeroblock.h"
#include "tarvo/stringfrontends.h"

// Defines five object classes that offer the same six dictionary operations on different storage.
// A call arrives through a method table with a pointer to the component's data, and a thin wrapper
// casts that pointer and passes the call on to the record functions, adding the lock, the refusal
// or the variable lookup its class needs. Copying works differently: it gets whole objects and a
// byte offset. Static initialisation at the end fills the component definitions and then the
// classes that point to them, and the comparison methods use those same definitions to find the
// matching data in another object.
TARVO_TRANSLATION_UNIT(tarvo::kernelModule)

namespace tarvo
{

namespace
{

// Shared by the locations below and by the stop report of the synchronised hash code, so one name
// appears in every report of this unit.
constexpr char UNIT_FILE[] = "datadictionaryobject_impl";
// These locations are handed on by address, to the class definitions and to the errors, so they
// must be constants that live as long as the program. Their numbers are written out, so moving
// code in this file does not change what an error reports.
constexpr SourceLocation EMPTY_CLASS_LOCATION{UNIT_FILE, 59, nullptr};
constexpr SourceLocation PLAIN_CLASS_LOCATION{UNIT_FILE, 142, nullptr};
constexpr SourceLocation LOCKED_CLASS_LOCATION{UNIT_FILE, 249, nullptr};
constexpr SourceLocation SYNCED_ERASE_LOCATION{UNIT_FILE, 292, nullptr};
constexpr Int SYNCED_HASH_CODE_LINE = 308;
constexpr SourceLocation SYNCED_CLASS_LOCATION{UNIT_FILE, 338, nullptr};
constexpr SourceLocation REFERENCE_CLASS_LOCATION{UNIT_FILE, 469, nullptr};
constexpr SourceLocation INIT_LOCATION{UNIT_FILE, 355, nullptr};
constexpr SourceLocation INIT_READ_ONLY_LOCATION{UNIT_FILE, 366, nullptr};
constexpr SourceLocation SET_WITHOUT_DICTIONARY_LOCATION{UNIT_FILE, 391, nullptr};
constexpr SourceLocation SET_READ_ONLY_LOCATION{UNIT_FILE, 393, nullptr};
constexpr SourceLocation GET_WITHOUT_DICTIONARY_LOCATION{UNIT_FILE, 400, nullptr};
constexpr SourceLocation ERASE_WITHOUT_DICTIONARY_LOCATION{UNIT_FILE, 407, nullptr};
constexpr SourceLocation ERASE_READ_ONLY_LOCATION{UNIT_FILE, 409, nullptr};

// For method calls, where self already points to the component's data and not to the start of the
// object. ComponentAt below is the counterpart for whole objects.
template <typename DATA>
DATA* DataOf(void* self)
{
	return static_cast<DATA*>(self);
}

template <typename DATA>
const DATA* DataOf(const void* self)
{
	return static_cast<const DATA*>(self);
}

// The table methods get a pointer to the statement pointer, the record functions want the
// statement itself. A null at either level comes out as null, meaning no format.
const FormatStatement* StatementOf(const FormatStatement* const* format)
{
	return format ? *format : nullptr;
}

// Equal entries, or an empty record against an object without the component
// (a record that held entries and was emptied again counts as empty too).
Bool RecordsEqual(const DataDictionaryRecord* record, const DataDictionaryRecord* other)
{
	if (!other)
		return IsDictionaryEmpty(record);
	return AreDictionariesEqual(record, other, 0);
}

// Both locks, the lower address first; one object's lock once.
class LockPair
{
public:
	// Sorting by address makes two threads that lock the same two objects in opposite roles take
	// them in the same order, so neither can hold one lock while waiting for the other. With locks
	// at 0x100 and 0x200, both argument orders give _first = 0x100 and _second = 0x200. For one
	// and the same lock, _first is that lock and _second is null, so it is not taken twice.
	LockPair(Spinlock& a, Spinlock& b) : _first(&a < &b ? a : b), _second(&a < &b ? &b : (&a == &b ? nullptr : &a))
	{
		_first.Lock();
		if (_second)
			_second->Lock();
	}
	~LockPair()
	{
		_first.Unlock();
		if (_second)
			_second->Unlock();
	}
	// A copy would unlock the same locks a second time in its destructor.
	LockPair(const LockPair&) = delete;
	LockPair& operator=(const LockPair&) = delete;

private:
	Spinlock& _first;
	// Null when both arguments were the same lock; the constructor and the destructor must both
	// test it.
	Spinlock* _second;
};

// The empty class: stores nothing and says so with the shared
// illegal-argument error.
ErrorMarker RefuseStoring()
{
	ErrorInterface* error = nullptr;
	internal::TakeDefaultError(error, illegalArgumentErrorClass);
	return HandOverErrorMove(&error);
}

// The value is not moved from, so after the refusal the caller still holds it.
ErrorMarker EmptySetData(void*, const Data&, Data&&)
{
	return RefuseStoring();
}

Result<Data>& EmptyGetData(void*, Result<Data>& out, const ConstDataPtr&)
{
	// Reading is refused with an error as well, not answered with an empty value. The reset keeps
	// a value from an earlier use of out from standing next to the error.
	out._value.Reset();
	out._error = RefuseStoring();
	return out;
}

ErrorMarker EmptyEraseData(void*, const ConstDataPtr&)
{
	return RefuseStoring();
}

void EmptyReset(void*) {}

Bool EmptyIsEmpty(const void*)
{
	return true;
}

// Assigns the fields where the record versions construct the iterator anew, so _key must already
// be a constructed value. Kind 0 with a null _current makes the iterator read as being at its end;
// with that kind the iterator's methods do not look at the map, position and previous node, which
// stay as they were.
void EmptyInitIterator(const void*, DataDictionaryIterator* iterator, Bool)
{
	iterator->_kind = 0;
	iterator->_keyType = nullptr;
	iterator->_current = nullptr;
	iterator->_key.Reset();
}

template <typename DATA>
void ConstructComponent(void* data)
{
	new (data) DATA();
}

// The locked class's lock reports, in its own destructor, a lock still set.
template <typename DATA>
void DestructComponent(void* data)
{
	// The record has to go first, while _impl is still a live member; after the destructor call
	// nothing in the block may be touched. DestroyRecord is picked by the type of _impl, so this
	// template serves both the ordinary and the synchronised record.
	auto* self = DataOf<DATA>(data);
	DestroyRecord(&self->_impl);
	self->~DATA();
}

// The plain class: the record's own operations on the embedded record.
ErrorMarker PlainSetData(void* self, const Data& key, Data&& value)
{
	// A named rvalue parameter is an lvalue inside the function; the cast turns it back so that
	// the value can be moved into the record and not copied.
	return SetDictionaryDataTakingValue(&DataOf<PlainDictionaryObjectData>(self)->_impl, key, static_cast<Data&&>(value));
}

Result<Data>& PlainGetData(void* self, Result<Data>& out, const ConstDataPtr& key)
{
	return GetDictionaryData(out, &DataOf<PlainDictionaryObjectData>(self)->_impl, key);
}

ErrorMarker PlainEraseData(void* self, const ConstDataPtr& key)
{
	return EraseDictionaryData(&DataOf<PlainDictionaryObjectData>(self)->_impl, key);
}

void PlainReset(void* self)
{
	ResetDictionary(&DataOf<PlainDictionaryObjectData>(self)->_impl);
}

Bool PlainIsEmpty(const void* self)
{
	return IsDictionaryEmpty(&DataOf<PlainDictionaryObjectData>(self)->_impl);
}

void PlainInitIterator(const void* self, DataDictionaryIterator* iterator, Bool atEnd)
{
	InitDictionaryIterator(&DataOf<PlainDictionaryObjectData>(self)->_impl, iterator, atEnd);
}

// The inherited text (the object's id and address), then the entries.
String*& PlainToString(void* self, String*& out, const FormatStatement* const* format)
{
	// The inherited method may belong to another component of the object, so it must be called
	// with the object's start plus that component's own offset. Passing this component's data
	// pointer would make it read the wrong memory.
	const auto* data = DataOf<PlainDictionaryObjectData>(self);
	if (const MethodEntry* inherited = InheritedObjectMethod(data->_self, plainDictionaryObjectComponent, ObjectMethods::TO_STRING))
		reinterpret_cast<ObjectMethods::ToStringMethod>(inherited->_function)(static_cast<char*>(data->_self) + inherited->_offset, out, format);
	// The entries are built in a string of their own because out already holds the inherited text.
	// The string can stay null, and then there is nothing to append or release.
	String* entries = nullptr;
	DictionaryToString(entries, &data->_impl, StatementOf(format));
	if (entries)
	{
		AppendStringToString(out, entries);
		ReleaseStringRef(entries);
	}
	return out;
}

Bool PlainIsEqual(const void* self, const void* other)
{
	// An object without this component counts as one without a record, so it can only match when
	// this record is empty. Even then the inherited comparison has the last word, since both parts
	// must agree.
	const auto* data = DataOf<PlainDictionaryObjectData>(self);
	const auto* theirs = TryFindComponentData<const PlainDictionaryObjectData>(other, &plainDictionaryObjectComponent);
	if (!RecordsEqual(&data->_impl, theirs ? &theirs->_impl : nullptr))
		return false;
	return InheritedIsEqual(data->_self, plainDictionaryObjectComponent, other);
}

// The entries alone: objects that compare equal hash alike.
UInt PlainHashCode(const void* self)
{
	// The value follows the entries, so an object that serves as a key in a hash container must
	// not be changed while it is in there.
	return GetDictionaryHashCode(&DataOf<PlainDictionaryObjectData>(self)->_impl);
}

// For the copy callbacks, which get the start of the object; the offset leads to this component's
// data inside it.
template <typename DATA>
DATA* ComponentAt(void* object, Int offset)
{
	return reinterpret_cast<DATA*>(static_cast<char*>(object) + offset);
}

template <typename DATA>
const DATA* ComponentAt(const void* object, Int offset)
{
	return reinterpret_cast<const DATA*>(static_cast<const char*>(object) + offset);
}

// The plain and synchronised classes copy record to record, unguarded.
template <typename DATA>
ErrorMarker CopyUnlocked(void* destination, const void* source, Int offset)
{
	// One offset serves both sides, because source and destination are objects of the same class
	// with the same layout.
	return CopyRecord(&ComponentAt<DATA>(destination, offset)->_impl, &ComponentAt<DATA>(source, offset)->_impl);
}

// The offset is a template argument because the callback receives nothing but the stream, so each
// instance must know its member's place at compile time. It counts from the start of the
// component's data, not of the object.
template <Int OFFSET>
ErrorMarker DescribeRecordMember(void* stream)
{
	const MemberDeclaration members[] = {{"_impl", GetDataDictionaryRecordType(), OFFSET, nullptr, 0}};
	return DescribeMembers(stream, members);
}

// The locked class: the same operations, each under the object's lock.
LockedDictionaryObjectData* Locked(const void* self)
{
	// Const is cast away because even a pure reader has to change the lock.
	return const_cast<LockedDictionaryObjectData*>(DataOf<LockedDictionaryObjectData>(self));
}

ErrorMarker LockedSetData(void* self, const Data& key, Data&& value)
{
	LockedDictionaryObjectData* data = Locked(self);
	// The return expression is evaluated before hold is destroyed, so the complete store,
	// including the move of the value, happens under the lock. The other locked methods rely on
	// the same order.
	ScopedLock<Spinlock> hold(data->_lock);
	return SetDictionaryDataTakingValue(&data->_impl, key, static_cast<Data&&>(value));
}

// The value is a copy made under the lock: it stays valid afterwards.
Result<Data>& LockedGetData(void* self, Result<Data>& out, const ConstDataPtr& key)
{
	LockedDictionaryObjectData* data = Locked(self);
	ScopedLock<Spinlock> hold(data->_lock);
	return GetDictionaryData(out, &data->_impl, key);
}

ErrorMarker LockedEraseData(void* self, const ConstDataPtr& key)
{
	LockedDictionaryObjectData* data = Locked(self);
	ScopedLock<Spinlock> hold(data->_lock);
	return EraseDictionaryData(&data->_impl, key);
}

void LockedReset(void* self)
{
	LockedDictionaryObjectData* data = Locked(self);
	ScopedLock<Spinlock> hold(data->_lock);
	ResetDictionary(&data->_impl);
}

Bool LockedIsEmpty(const void* self)
{
	// The answer is true only for the moment the lock was held; another thread may store an entry
	// before the caller acts on it.
	LockedDictionaryObjectData* data = Locked(self);
	ScopedLock<Spinlock> hold(data->_lock);
	return IsDictionaryEmpty(&data->_impl);
}

// Only setting the iterator up is locked; the walk is the caller's to guard.
void LockedInitIterator(const void* self, DataDictionaryIterator* iterator, Bool atEnd)
{
	// The iterator set up here keeps pointers to the record's map and to a node in it, but no
	// lock. That is why no other thread may change the object until the walk is over.
	LockedDictionaryObjectData* data = Locked(self);
	ScopedLock<Spinlock> hold(data->_lock);
	InitDictionaryIterator(&data->_impl, iterator, atEnd);
}

String*& LockedToString(void* self, String*& out, const FormatStatement* const* format)
{
	// Gives the entries alone, without the inherited id and address that the plain class puts in
	// front.
	LockedDictionaryObjectData* data = Locked(self);
	ScopedLock<Spinlock> hold(data->_lock);
	return DictionaryToString(out, &data->_impl, StatementOf(format));
}

Bool LockedIsEqual(const void* self, const void* other)
{
	// The inherited comparison runs before a lock is taken, so a mismatch there costs no locking
	// and the inherited code never runs with this object's lock held.
	LockedDictionaryObjectData* data = Locked(self);
	if (!InheritedIsEqual(data->_self, lockedDictionaryObjectComponent, other))
		return false;
	// Looked up as non-const data, since the other object's lock must be taken too.
	auto* theirs = TryFindComponentData<LockedDictionaryObjectData>(other, &lockedDictionaryObjectComponent);
	if (!theirs)
	{
		ScopedLock<Spinlock> hold(data->_lock);
		return RecordsEqual(&data->_impl, nullptr);
	}
	// Both records must stand still during the comparison. Comparing an object with itself is
	// covered, as the pair then takes the single lock once.
	LockPair hold(data->_lock, theirs->_lock);
	return RecordsEqual(&data->_impl, &theirs->_impl);
}

UInt LockedHashCode(const void* self)
{
	LockedDictionaryObjectData* data = Locked(self);
	ScopedLock<Spinlock> hold(data->_lock);
	return GetDictionaryHashCode(&data->_impl);
}

ErrorMarker CopyLocked(void* destination, const void* source, Int offset)
{
	// Only the record is copied; the destination keeps its own lock. Holding both locks means that
	// no entry of the source changes halfway through and no other thread sees a half-filled
	// destination through the locked methods. Two threads copying A to B and B to A at once do not
	// block each other for good, thanks to the address order in LockPair.
	auto* target = ComponentAt<LockedDictionaryObjectData>(destination, offset);
	auto* origin = const_cast<LockedDictionaryObjectData*>(ComponentAt<LockedDictionaryObjectData>(source, offset));
	LockPair hold(target->_lock, origin->_lock);
	return CopyRecord(&target->_impl, &origin->_impl);
}

// The synchronised class: inserting and reading need no lock; erasing is
// refused, since entries are never unlinked while others may read them.
SyncedDictionaryObjectData* Synced(const void* self)
{
	return const_cast<SyncedDictionaryObjectData*>(DataOf<SyncedDictionaryObjectData>(self));
}

ErrorMarker SyncedSetData(void* self, const Data& key, Data&& value)
{
	return SetSyncedData(&Synced(self)->_impl, key, static_cast<Data&&>(value));
}

Result<Data>& SyncedGetData(void* self, Result<Data>& out, const ConstDataPtr& key)
{
	return GetSyncedData(out, &Synced(self)->_impl, key);
}

ErrorMarker SyncedEraseData(void*, const ConstDataPtr&)
{
	ErrorInterface* error = nullptr;
	internal::CreateLocatedError(error, unsupportedOperationErrorClass, &SYNCED_ERASE_LOCATION);
	return HandOverErrorMove(&error);
}

void SyncedReset(void* self)
{
	ResetSyncedRecord(&Synced(self)->_impl);
}

Bool SyncedIsEmpty(const void* self)
{
	return IsSyncedRecordEmpty(&Synced(self)->_impl);
}

void SyncedInitIterator(const void* self, DataDictionaryIterator* iterator, Bool atEnd)
{
	// On a record still in empty mode the iterator gets kind 0 and stays at its end even if
	// entries are added later. Begin and end should therefore be taken in the same state: an end
	// taken while empty has kind 0, a begin taken after the first store has kind 3 or 4, and
	// iterators of different kinds never compare equal.
	InitSyncedIterator(&Synced(self)->_impl, iterator, atEnd);
}

String*& SyncedToString(void* self, String*& out, const FormatStatement* const* format)
{
	return SyncedRecordToString(out, &Synced(self)->_impl, StatementOf(format));
}

Bool SyncedIsEqual(const void* self, const void* other)
{
	const SyncedDictionaryObjectData* data = Synced(self);
	const auto* theirs = TryFindComponentData<const SyncedDictionaryObjectData>(other, &syncedDictionaryObjectComponent);
	if (!AreSyncedRecordsEqual(&data->_impl, theirs ? &theirs->_impl : nullptr))
		return false;
	return InheritedIsEqual(data->_self, syncedDictionaryObjectComponent, other);
}

// Entries come and go under readers' feet, so there is no content hash.
UInt SyncedHashCode(const void* self)
{
	ReportStop("Stop: Not implemented for synced HashMap.", SYNCED_HASH_CODE_LINE, UNIT_FILE);
	// The number comes from the object's address, so it stays the same while threads add entries,
	// but two objects with equal entries will normally get different numbers.
	return MixHashBits(reinterpret_cast<UInt>(Synced(self)->_self));
}

// The reference class: the owner's variable stands in for a record of its
// own; a variable without a record reads as the shared empty dictionary.
ReferenceDictionaryObjectData* Referenced(const void* self)
{
	return const_cast<ReferenceDictionaryObjectData*>(DataOf<ReferenceDictionaryObjectData>(self));
}

// A read-only object refuses a change with a private illegal-state error.
ErrorMarker RefuseChange(const SourceLocation* location, const char* text)
{
	// The message can still be null after the append, hence the test before the release. That
	// release gives up only the reference held here, once the error has been created with it.
	String* message = nullptr;
	AppendTextToString(message, text);
	ErrorInterface* error = nullptr;
	CreateIllegalStateErrorWithMessage(error, location, message);
	if (message)
		ReleaseStringRef(message);
	return HandOverErrorMove(&error);
}

// The record to read: the variable's, else the shared empty one (null
// without either).
const DataDictionaryRecord* ReadableRecord(const ReferenceDictionaryObjectData* data)
{
	// Two levels can be missing: the object may have no variable, and the variable may hold no
	// record. The result is const because the fallback is shared by all readers and must not be
	// written to.
	if (data->_dictionary && *data->_dictionary)
		return *data->_dictionary;
	return static_cast<const DataDictionaryRecord*>(dataDictionaryInterfaceBinding._defaultObject);
}

// The variable's record made private to it (a new one when it held none).
DataDictionaryRecord* WritableRecord(const ReferenceDictionaryObjectData* data)
{
	// Takes the variable itself, because making the record private can put a different record into
	// it; the owner sees the change, while others that hold the old record do not. Callers must
	// have checked that _dictionary is set and _readOnly is not, and must expect null on failure.
	return MakeDataDictionaryWritable(data->_dictionary, false);
}

ErrorMarker ReferenceSetData(void* self, const Data& key, Data&& value)
{
	const ReferenceDictionaryObjectData* data = Referenced(self);
	if (!data->_dictionary)
		return CreateErrorAtLocation(&SET_WITHOUT_DICTIONARY_LOCATION, ERRORKIND::NULLPTR);
	if (data->_readOnly)
		return RefuseChange(&SET_READ_ONLY_LOCATION, "SetData is not allowed for const object.");
	DataDictionaryRecord* record = WritableRecord(data);
	if (!record)
		return PrivateGetNullReturnError(0);
	// The value is moved from only here; with the earlier returns the caller still has it.
	return SetDictionaryDataTakingValue(record, key, static_cast<Data&&>(value));
}

Result<Data>& ReferenceGetData(void* self, Result<Data>& out, const ConstDataPtr& key)
{
	const ReferenceDictionaryObjectData* data = Referenced(self);
	if (!data->_dictionary)
	{
		// No variable at all is an error, whereas a variable without a record goes on below and is
		// looked up in the shared empty dictionary. As in the empty class, the old value is
		// cleared so that it cannot pass for a result.
		out._value.Reset();
		out._error = CreateErrorAtLocation(&GET_WITHOUT_DICTIONARY_LOCATION, ERRORKIND::NULLPTR);
		return out;
	}
	const DataDictionaryRecord* record = ReadableRecord(data);
	if (!record)
	{
		out._value.Reset();
		out._error = PrivateGetNullReturnError(0);
		return out;
	}
	return GetDictionaryData(out, record, key);
}

ErrorMarker ReferenceEraseData(void* self, const ConstDataPtr& key)
{
	const ReferenceDictionaryObjectData* data = Referenced(self);
	if (!data->_dictionary)
		return CreateErrorAtLocation(&ERASE_WITHOUT_DICTIONARY_LOCATION, ERRORKIND::NULLPTR);
	if (data->_readOnly)
		return RefuseChange(&ERASE_READ_ONLY_LOCATION, "EraseData is not allowed for const object.");
	// This happens before the key is looked up, so erasing an absent key can still give the
	// variable a record of its own, or a new empty one where it held null.
	DataDictionaryRecord* record = WritableRecord(data);
	if (!record)
		return PrivateGetNullReturnError(0);
	return EraseDictionaryData(record, key);
}

// A read-only object, or a variable that cannot be made writable, resets nothing.
void ReferenceReset(void* self)
{
	// There is no return value to report through, so the cases that SetData and EraseData answer
	// with an error are silently passed over here.
	const ReferenceDictionaryObjectData* data = Referenced(self);
	if (!data->_dictionary || data->_readOnly)
		return;
	if (DataDictionaryRecord* record = WritableRecord(data))
		ResetDictionary(record);
}

Bool ReferenceIsEmpty(const void* self)
{
	const ReferenceDictionaryObjectData* data = Referenced(self);
	if (!data->_dictionary)
		return true;
	const DataDictionaryRecord* record = ReadableRecord(data);
	return record ? IsDictionaryEmpty(record) : false;
}

void ReferenceInitIterator(const void* self, DataDictionaryIterator* iterator, Bool atEnd)
{
	const ReferenceDictionaryObjectData* data = Referenced(self);
	if (!data->_dictionary)
		return;
	if (const DataDictionaryRecord* record = ReadableRecord(data))
		InitDictionaryIterator(record, iterator, atEnd);
}

String*& ReferenceToString(void* self, String*& out, const FormatStatement* const* format)
{
	const ReferenceDictionaryObjectData* data = Referenced(self);
	const DataDictionaryRecord* record = data->_dictionary ? ReadableRecord(data) : nullptr;
	if (record)
		return DictionaryToString(out, record, StatementOf(format));
	// Without a record the text is the null string. The variable is cleared before the release, so
	// out never points to a string that has been given up.
	if (out)
		ReleaseStringRef(std::exchange(out, nullptr));
	return out;
}

Bool ReferenceIsEqual(const void* self, const void* other)
{
	// The entries decide, not the variables: objects on two different variables can be equal, and
	// the read-only flag is not looked at here.
	const ReferenceDictionaryObjectData* data = Referenced(self);
	const auto* theirs = TryFindComponentData<const ReferenceDictionaryObjectData>(other, &referenceDictionaryObjectComponent);
	const DataDictionaryRecord* otherRecord = theirs && theirs->_dictionary ? *theirs->_dictionary : nullptr;
	const DataDictionaryRecord* record = ReadableRecord(data);
	if (!record || !AreDictionariesEqual(record, otherRecord, 0))
		return false;
	return InheritedIsEqual(data->_self, referenceDictionaryObjectComponent, other);
}

// The entries alone, as for the other classes: objects on one variable hash alike.
UInt ReferenceHashCode(const void* self)
{
	// Computed anew from the variable on every call, so it changes whenever the owner changes the
	// dictionary, even if this object was never touched.
	const ReferenceDictionaryObjectData* data = Referenced(self);
	const DataDictionaryRecord* record = data->_dictionary ? ReadableRecord(data) : nullptr;
	return record ? GetDictionaryHashCode(record) : 0;
}

ErrorMarker ReferenceInit(void* self, DataDictionaryRecord** dictionary)
{
	if (!dictionary)
		return CreateErrorAtLocation(&INIT_LOCATION, ERRORKIND::NULLPTR);
	ReferenceDictionaryObjectData* data = Referenced(self);
	// Only the address is stored and no reference is taken, so the variable must outlive this
	// object and its copies. Calling it again points the object at another variable; a null
	// argument is refused above and leaves the earlier binding in place.
	data->_dictionary = dictionary;
	data->_readOnly = false;
	return nullptr;
}

// Never written through: the read-only flag refuses every change.
ErrorMarker ReferenceInitReadOnly(void* self, DataDictionaryRecord* const* dictionary)
{
	if (!dictionary)
		return CreateErrorAtLocation(&INIT_READ_ONLY_LOCATION, ERRORKIND::NULLPTR);
	ReferenceDictionaryObjectData* data = Referenced(self);
	// One field serves both kinds of binding, so const has to go, and the flag set next is all
	// that protects the owner's variable. A new method that changes entries must test _readOnly
	// before it calls WritableRecord, as the existing ones do.
	data->_dictionary = const_cast<DataDictionaryRecord**>(dictionary);
	data->_readOnly = true;
	return nullptr;
}

DataDictionaryRecord* const* ReferenceGetDataContainer(const void* self)
{
	const ReferenceDictionaryObjectData* data = Referenced(self);
	// The caller can always dereference the result once: without a variable it gets the address of
	// a static null pointer. Otherwise this is the owner's own variable, not a snapshot, so later
	// changes show through it.
	return data->_dictionary ? data->_dictionary : &GetStaticZeroValue<DataDictionaryRecord*>();
}

// The copy refers to the same variable.
ErrorMarker CopyReferenceObject(void* destination, const void* source, Int offset)
{
	*ComponentAt<ReferenceDictionaryObjectData>(destination, offset) = *ComponentAt<ReferenceDictionaryObjectData>(source, offset);
	return nullptr;
}

// Erases the function's type, so the compiler no longer checks the signature. The caller casts the
// slot back before calling, as PlainToString does with its inherited method; a function whose
// parameters differ from the interface's would still compile and then fail at run time.
template <typename FUNCTION>
MethodSlot Slot(FUNCTION function)
{
	return reinterpret_cast<MethodSlot>(function);
}

const ObjectInterfaceDeclaration* const dictionaryObjectInterfaces[] = {&dataDictionaryObjectInterfaceDeclaration};

// The position in the array selects the method: set, get, erase, reset, is-empty, iterator. The
// tables of the other four classes keep the same order, and swapping two entries would send calls
// to the wrong function.
const MethodSlot emptyMethods[] = {Slot(&EmptySetData), Slot(&EmptyGetData), Slot(&EmptyEraseData), Slot(&EmptyReset), Slot(&EmptyIsEmpty),
	Slot(&EmptyInitIterator)};
// There is no block for the object interface here, so text, comparison and hash code of the empty
// class are the inherited ones.
const ComponentMethods emptyBlocks[] = {{&dataDictionaryObjectInterfaceDeclaration, emptyMethods, Int(std::size(emptyMethods))}};

// ToString, IsEqual and GetHashCode of "tarvo.Object#1"; the rest stays inherited.
const MethodSlot plainObjectMethods[] = {Slot(&PlainToString), nullptr, Slot(&PlainIsEqual), nullptr, Slot(&PlainHashCode), nullptr};
const MethodSlot plainMethods[] = {Slot(&PlainSetData), Slot(&PlainGetData), Slot(&PlainEraseData), Slot(&PlainReset), Slot(&PlainIsEmpty),
	Slot(&PlainInitIterator)};
const ComponentMethods plainBlocks[] = {
	{&objectDeclaration, plainObjectMethods, Int(std::size(plainObjectMethods))},
	{&dataDictionaryObjectInterfaceDeclaration, plainMethods, Int(std::size(plainMethods))},
};

const MethodSlot lockedObjectMethods[] = {Slot(&LockedToString), nullptr, Slot(&LockedIsEqual), nullptr, Slot(&LockedHashCode), nullptr};
const MethodSlot lockedMethods[] = {Slot(&LockedSetData), Slot(&LockedGetData), Slot(&LockedEraseData), Slot(&LockedReset),
	Slot(&LockedIsEmpty), Slot(&LockedInitIterator)};
const ComponentMethods lockedBlocks[] = {
	{&objectDeclaration, lockedObjectMethods, Int(std::size(lockedObjectMethods))},
	{&dataDictionaryObjectInterfaceDeclaration, lockedMethods, Int(std::size(lockedMethods))},
};

const MethodSlot syncedObjectMethods[] = {Slot(&SyncedToString), nullptr, Slot(&SyncedIsEqual), nullptr, Slot(&SyncedHashCode), nullptr};
const MethodSlot syncedMethods[] = {Slot(&SyncedSetData), Slot(&SyncedGetData), Slot(&SyncedEraseData), Slot(&SyncedReset),
	Slot(&SyncedIsEmpty), Slot(&SyncedInitIterator)};
const ComponentMethods syncedBlocks[] = {
	{&objectDeclaration, syncedObjectMethods, Int(std::size(syncedObjectMethods))},
	{&dataDictionaryObjectInterfaceDeclaration, syncedMethods, Int(std::size(syncedMethods))},
};

const ObjectInterfaceDeclaration* const referenceObjectInterfaces[] = {&dataDictionaryReferenceObjectInterfaceDeclaration};
const MethodSlot referenceObjectMethods[] = {Slot(&ReferenceToString), nullptr, Slot(&ReferenceIsEqual), nullptr, Slot(&ReferenceHashCode),
	nullptr};
const MethodSlot referenceMethods[] = {Slot(&ReferenceSetData), Slot(&ReferenceGetData), Slot(&ReferenceEraseData), Slot(&ReferenceReset),
	Slot(&ReferenceIsEmpty), Slot(&ReferenceInitIterator)};
// The reference class's additional methods, again by position: bind, bind read-only, get the
// variable.
const MethodSlot referenceOwnMethods[] = {Slot(&ReferenceInit), Slot(&ReferenceInitReadOnly), Slot(&ReferenceGetDataContainer)};
const ComponentMethods referenceBlocks[] = {
	{&objectDeclaration, referenceObjectMethods, Int(std::size(referenceObjectMethods))},
	{&dataDictionaryObjectInterfaceDeclaration, referenceMethods, Int(std::size(referenceMethods))},
	{&dataDictionaryReferenceObjectInterfaceDeclaration, referenceOwnMethods, Int(std::size(referenceOwnMethods))},
};

// Filled in by classesDefined below. They have static storage because the classes are defined in
// place and must last as long as the program uses them.
ClassDefinition emptyClass{};
ClassDefinition plainClass{};
ClassDefinition lockedClass{};
ClassDefinition syncedClass{};
ClassDefinition referenceClass{};

} // namespace

// These stand outside the unnamed namespace, so other units can refer to them, and the methods
// above pass their addresses to find their own data in an object. They must stay above
// classesDefined: statics of one unit are initialised in order of definition, so the lambda finds
// them ready to be filled.
ComponentDefinition emptyDictionaryObjectComponent{};
ComponentDefinition plainDictionaryObjectComponent{};
ComponentDefinition lockedDictionaryObjectComponent{};
ComponentDefinition syncedDictionaryObjectComponent{};
ComponentDefinition referenceDictionaryObjectComponent{};

namespace
{

// The constant exists only so that the lambda runs during static initialisation. For every class
// the component comes first and the class that points to it second.
const bool classesDefined = [] {
	// No callbacks, size 0 and alignment 1: instances carry no data for this component, which is
	// why the empty methods never look at self.
	DefineKernelComponent(emptyDictionaryObjectComponent, DATA_DICTIONARY_OBJECT_EMPTY_CLASS_ID, &PRIVATE_TARVO_UNIT, {}, 0, 1,
		dictionaryObjectInterfaces, emptyBlocks);
	DefineClass(emptyClass, DATA_DICTIONARY_OBJECT_EMPTY_CLASS_ID, &PRIVATE_TARVO_UNIT, CLASSKIND::CLASS, &emptyDictionaryObjectComponent, nullptr,
		&EMPTY_CLASS_LOCATION);

	// The describe callback is not among the functions passed to the definition, so it is put into
	// the component directly. Only the plain and the locked component get one.
	plainDictionaryObjectComponent._callbacks[DESCRIBE_CALLBACK] = Slot(&DescribeRecordMember<Int(offsetof(PlainDictionaryObjectData, _impl))>);
	DefineKernelComponent(plainDictionaryObjectComponent, DATA_DICTIONARY_OBJECT_CLASS_ID, &PRIVATE_TARVO_UNIT,
		{&ConstructComponent<PlainDictionaryObjectData>, &DestructComponent<PlainDictionaryObjectData>, nullptr, nullptr, &CopyUnlocked<PlainDictionaryObjectData>},
		Int(sizeof(PlainDictionaryObjectData)), Int(alignof(PlainDictionaryObjectData)), dictionaryObjectInterfaces, plainBlocks,
		Int(std::size(plainBlocks)));
	DefineClass(plainClass, DATA_DICTIONARY_OBJECT_CLASS_ID, &PRIVATE_TARVO_UNIT, CLASSKIND::CLASS, &plainDictionaryObjectComponent, nullptr,
		&PLAIN_CLASS_LOCATION);

	lockedDictionaryObjectComponent._callbacks[DESCRIBE_CALLBACK] = Slot(&DescribeRecordMember<Int(offsetof(LockedDictionaryObjectData, _impl))>);
	// Same shape as the plain component except for the copy callback, which must be the one that
	// takes both locks.
	DefineKernelComponent(lockedDictionaryObjectComponent, DATA_DICTIONARY_OBJECT_LOCKED_CLASS_ID, &PRIVATE_TARVO_UNIT,
		{&ConstructComponent<LockedDictionaryObjectData>, &DestructComponent<LockedDictionaryObjectData>, nullptr, nullptr, &CopyLocked},
		Int(sizeof(LockedDictionaryObjectData)), Int(alignof(LockedDictionaryObjectData)), dictionaryObjectInterfaces, lockedBlocks,
		Int(std::size(lockedBlocks)));
	DefineClass(lockedClass, DATA_DICTIONARY_OBJECT_LOCKED_CLASS_ID, &PRIVATE_TARVO_UNIT, CLASSKIND::CLASS, &lockedDictionaryObjectComponent,
		nullptr, &LOCKED_CLASS_LOCATION);

	DefineKernelComponent(syncedDictionaryObjectComponent, DATA_DICTIONARY_OBJECT_SYNCED_CLASS_ID, &PRIVATE_TARVO_UNIT,
		{&ConstructComponent<SyncedDictionaryObjectData>, &DestructComponent<SyncedDictionaryObjectData>, nullptr, nullptr,
			&CopyUnlocked<SyncedDictionaryObjectData>},
		Int(sizeof(SyncedDictionaryObjectData)), Int(alignof(SyncedDictionaryObjectData)), dictionaryObjectInterfaces, syncedBlocks,
		Int(std::size(syncedBlocks)));
	DefineClass(syncedClass, DATA_DICTIONARY_OBJECT_SYNCED_CLASS_ID, &PRIVATE_TARVO_UNIT, CLASSKIND::CLASS, &syncedDictionaryObjectComponent,
		nullptr, &SYNCED_CLASS_LOCATION);

	// No destruct callback, because the object does not own the variable it points to and has
	// nothing to release.
	DefineKernelComponent(referenceDictionaryObjectComponent, DATA_DICTIONARY_OBJECT_REFERENCE_CLASS_ID, &PRIVATE_TARVO_UNIT,
		{&ConstructComponent<ReferenceDictionaryObjectData>, nullptr, nullptr, nullptr, &CopyReferenceObject},
		Int(sizeof(ReferenceDictionaryObjectData)), Int(alignof(ReferenceDictionaryObjectData)), referenceObjectInterfaces, referenceBlocks,
		Int(std::size(referenceBlocks)));
	DefineClass(referenceClass, DATA_DICTIONARY_OBJECT_REFERENCE_CLASS_ID, &PRIVATE_TARVO_UNIT, CLASSKIND::CLASS,
		&referenceDictionaryObjectComponent, nullptr, &REFERENCE_CLASS_LOCATION);
	return true;
}();

} // namespace

} // namespace tarvo
