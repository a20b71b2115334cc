// Typed references: what happens when the last reference to a shared thing
// goes, and how a holder gets a private, writable object (copy-on-write).
#pragma once

#include "tarvo/apibase.h"
#include "tarvo/conditionvariable.h"
#include "tarvo/countedblock.h"
#include "tarvo/datadictionary.h"
#include "tarvo/iomemory.h"
#include "tarvo/jobqueue.h"
#include "tarvo/objectbase.h"
#include "tarvo/sourcelocation.h"
#include "tarvo/string.h"
#include "tarvo/textparser.h"
#include "tarvo/threadservices.h"
#include "tarvo/timer.h"
#include "tarvo/units.h"
#include "tarvo/url.h"

namespace tarvo
{

// Drops one reference to a non-null block; the last hands it to destroy.
template <typename T>
inline void ReleaseCountedBlock(T* block, void (*destroy)(T*))
{
	if (DropReference(block))
		destroy(block);
}

inline void ReleaseCStringRef(CString* string)
{
	ReleaseCountedBlock(string, cstringInterfaceTable.Free);
}

// What the last release of a class record leaves in its count word: while
// the class's instances count apart from the word, the guard under which
// they are added to it, far above any count of references.
inline constexpr UInt CLASS_FOLD_GUARD = UInt(1) << 50;

inline void ReleaseClassRef(ClassImpl* classRecord)
{
	if (DropReferenceLeaving(classRecord, CLASS_FOLD_GUARD))
		classInterfaceTable.Free(classRecord);
}

inline void ReleaseUrlRef(UrlObject* url)
{
	ReleaseCountedBlock(url, urlInterfaceTable.Free);
}

inline void ReleaseDataDictionaryRef(DataDictionaryRecord* dictionary)
{
	ReleaseCountedBlock(dictionary, dataDictionaryInterfaceTable.Free);
}

inline void ReleaseJobQueueRef(JobQueueObject* queue)
{
	ReleaseCountedBlock(queue, jobQueueInterfaceTable.Free);
}

inline void ReleaseConditionVariableRef(ConditionVariableObject* variable)
{
	ReleaseCountedBlock(variable, conditionVariableInterfaceTable.Free);
}

inline void ReleaseTimerRef(TimerObject* timer)
{
	ReleaseCountedBlock(timer, timerInterfaceTable.Free);
}

inline void ReleaseDimensionRef(DimensionObject* dimension)
{
	ReleaseCountedBlock(dimension, dimensionInterfaceTable.Free);
}

inline void ReleaseUnitRef(UnitObject* unit)
{
	ReleaseCountedBlock(unit, unitInterfaceTable.Free);
}

inline void ReleaseIoMemoryRef(IoMemoryObject* memory)
{
	ReleaseCountedBlock(memory, ioMemoryInterfaceTable.Free);
}

inline void ReleaseIoTextParserRef(IoTextParserObject* parser)
{
	ReleaseCountedBlock(parser, ioTextParserInterfaceTable.Free);
}

// Objects with their own virtual table (array objects) destroy themselves
// through their first virtual operation, Free.
template <typename T>
inline void ReleaseVirtualObjectRef(T* object)
{
	if (object && IsLastReference(CountedBlockHeader::Of(object)->Count().fetch_sub(CountedBlockHeader::COUNT_STEP)))
		object->Free();
}

// The thread services count the thread's job record themselves.
inline void ReleaseThreadRef(ThreadObject* thread)
{
	threadServicesTable.Release(GetThreadJobRecord(thread));
}

// One pointer to a counted block; copies add a reference, moves hand the
// pointer over without touching the count.
template <typename T, void (*RELEASE)(T*)>
class CountedReference
{
public:
	CountedReference() = default;
	// Adds the reference that this holder owns.
	explicit CountedReference(T* block) : _block(block)
	{
		if (block)
			AddReference(block);
	}
	CountedReference(const CountedReference& src) : _block(src._block)
	{
		if (_block)
			AddReference(_block);
	}
	CountedReference(CountedReference&& src) noexcept : _block(src._block) { src._block = nullptr; }
	CountedReference& operator=(const CountedReference& src)
	{
		if (src._block)
			AddReference(src._block);
		Reset();
		_block = src._block;
		return *this;
	}
	CountedReference& operator=(CountedReference&& src) noexcept
	{
		if (this != &src)
		{
			Reset();
			_block = src._block;
			src._block = nullptr;
		}
		return *this;
	}
	~CountedReference() { Reset(); }

	// The slot is cleared before the release, so that a release that reaches
	// back here sees no dangling pointer.
	void Reset()
	{
		T* block = _block;
		_block = nullptr;
		if (block)
			RELEASE(block);
	}

	T* Get() const { return _block; }
	T** GetSlot() { return &_block; }
	explicit operator Bool() const { return _block != nullptr; }

private:
	T* _block = nullptr;
};

using DataDictionaryReference = CountedReference<DataDictionaryRecord, &ReleaseDataDictionaryRef>;

// Two words: an observer with one strong reference and the owner it is handed
// to when notified (no reference; null runs it directly). A move hands both
// words over and leaves the source empty, so its release does nothing.
template <typename OBSERVER, typename OWNER, void (*RELEASE)(OBSERVER*)>
class NotificationReference
{
public:
	NotificationReference() = default;
	// Adds the reference to the observer that this holder owns.
	NotificationReference(OBSERVER* observer, OWNER* owner) : _observer(observer), _owner(owner)
	{
		if (observer)
			AddReference(observer);
	}
	NotificationReference(NotificationReference&& src) noexcept : _observer(src._observer), _owner(src._owner)
	{
		src._observer = nullptr;
		src._owner = nullptr;
	}
	NotificationReference& operator=(NotificationReference&& src) noexcept
	{
		if (this != &src)
		{
			Reset();
			_observer = src._observer;
			_owner = src._owner;
			src._observer = nullptr;
			src._owner = nullptr;
		}
		return *this;
	}
	NotificationReference(const NotificationReference&) = delete;
	NotificationReference& operator=(const NotificationReference&) = delete;
	~NotificationReference() { Reset(); }

	// The notification release: the slot is cleared first, so that an
	// observer's end never finds its own reference.
	void Reset()
	{
		OBSERVER* observer = _observer;
		_observer = nullptr;
		_owner = nullptr;
		if (observer)
			RELEASE(observer);
	}

	OBSERVER* GetObserver() const { return _observer; }
	OWNER* GetOwner() const { return _owner; }

private:
	OBSERVER* _observer = nullptr;
	OWNER* _owner = nullptr;
};

// Copy-on-write for every kind: the slot's object when it has one owner,
// otherwise a clone (or, for a null slot, a new object) that takes the slot.
// Without a candidate the slot is kept (resetOnFailure false) or cleared and
// its reference dropped (true). A block with count 0 is not counted (static
// storage): its holder owns no reference, so it is copied and left untouched.
template <typename T, typename CREATE, typename CLONE>
T* MakeWritableReference(T** slot, Bool resetOnFailure, CREATE create, CLONE clone, void (*release)(T*))
{
	T* const shared = *slot;
	if (shared && HasOneOwner(shared))
		return shared;
	T* const candidate = shared ? clone(shared) : create();
	if (!candidate && !resetOnFailure)
		return nullptr;
	if (candidate == shared)
		return candidate;
	if (candidate)
		AddReference(candidate);
	*slot = candidate;
	if (shared && (CountedBlockHeader::Of(shared)->Count().load() & ~CountedBlockHeader::FLAG_BITS) != 0)
		release(shared);
	return candidate;
}

inline String* MakeStringWritable(String** slot, Bool resetOnFailure)
{
	return MakeWritableReference(
		slot, resetOnFailure, [] { return stringInterfaceTable.Create(TARVO_SOURCE_LOCATION); },
		[](const String* source) { return stringInterfaceTable.Clone(TARVO_SOURCE_LOCATION, source); },
		+[](String* string) { ReleaseStringRef(string); });
}

inline CString* MakeCStringWritable(CString** slot, Bool resetOnFailure)
{
	return MakeWritableReference(
		slot, resetOnFailure, [] { return cstringInterfaceTable.Create(TARVO_SOURCE_LOCATION); },
		[](const CString* source) { return cstringInterfaceTable.Clone(TARVO_SOURCE_LOCATION, source); }, &ReleaseCStringRef);
}

inline UrlObject* MakeUrlWritable(UrlObject** slot, Bool resetOnFailure)
{
	return MakeWritableReference(
		slot, resetOnFailure, [] { return urlInterfaceTable.Alloc(TARVO_SOURCE_LOCATION); },
		[](const UrlObject* source) { return urlInterfaceTable.Clone(TARVO_SOURCE_LOCATION, source); }, &ReleaseUrlRef);
}

inline DataDictionaryRecord* MakeDataDictionaryWritable(DataDictionaryRecord** slot, Bool resetOnFailure)
{
	return MakeWritableReference(
		slot, resetOnFailure, [] { return dataDictionaryInterfaceTable.Alloc(TARVO_SOURCE_LOCATION); },
		[](const DataDictionaryRecord* source) { return dataDictionaryInterfaceTable.Clone(TARVO_SOURCE_LOCATION, source); },
		&ReleaseDataDictionaryRef);
}

// Virtual objects are never created here; a clone is the object's own
// Clone(true), which gives the new object or null.
template <typename T>
T* MakeVirtualObjectWritable(T** slot, Bool resetOnFailure)
{
	return MakeWritableReference(
		slot, resetOnFailure, []() -> T* { return nullptr; }, [](T* source) -> T* { return source->Clone(true); },
		&ReleaseVirtualObjectRef<T>);
}

} // namespace tarvo
