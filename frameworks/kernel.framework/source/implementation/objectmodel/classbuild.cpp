#include "implementation/objectmodel/classbuild.h"

#include <algorithm>
#include <array>
#include <cstring>
#include <utility>

#include "implementation/objectmodel/atformat.h"
#include "implementation/objectmodel/extensionpoint.h"
#include "implementation/objectmodel/implementedinterfaces.h"
#include "implementation/errors/kernelerrors.h"
#include "implementation/kernelmodule.h"
#include "implementation/objectmodel/objectmodel.h"
#include "implementation/errors/preallocatederror.h"
#include "tarvo/coreobjectinterfaces.h"
#include "tarvo/data.h"
#include "tarvo/debugoutput.h"
#include "tarvo/system.h"

TARVO_TRANSLATION_UNIT(tarvo::kernelModule)

namespace tarvo
{

namespace
{

using FLAGS = EntityBase::FLAGS;

constexpr SourceLocation SELF_POINTER_LOCATION{"object_impl", 596, nullptr};
constexpr SourceLocation FILL_FAILED_LOCATION{"object_impl", 609, nullptr};
constexpr SourceLocation ALIGNMENT_LOCATION{"object_impl", 618, nullptr};
constexpr Int MISSING_METHOD_LINE = 640;
constexpr Int SINGLETON_CANDIDATE_LINE = 655;
constexpr SourceLocation TABLE_FAILED_LOCATION{"resultbase", 972, nullptr};

Bool IsClassProxy(const ComponentDescriptor* descriptor)
{
	return (descriptor->_flags & FLAGS::CLASS_PROXY) != 0;
}

Int RoundUp(Int value, Int alignment)
{
	return alignment > 1 ? (value + alignment - 1) / alignment * alignment : value;
}

template <typename CALLBACK>
CALLBACK Callback(const ComponentInfo* component, Int which)
{
	return reinterpret_cast<CALLBACK>(component->_descriptor->_callbacks[which]);
}

void* DataOf(void* object, Int offset)
{
	return static_cast<char*>(object) + offset;
}

// Calls visit(k) for k = count down to 1, unrolled: a plan holds at most
// eight of each kind, and a jump into the row costs less than a loop's
// counter on every creation.
template <typename VISIT>
[[gnu::always_inline]] inline void CountDown(Int count, VISIT visit)
{
	static_assert(InstancePlan::CAPACITY == 8);
	switch (count)
	{
	case 8: visit(8); [[fallthrough]];
	case 7: visit(7); [[fallthrough]];
	case 6: visit(6); [[fallthrough]];
	case 5: visit(5); [[fallthrough]];
	case 4: visit(4); [[fallthrough]];
	case 3: visit(3); [[fallthrough]];
	case 2: visit(2); [[fallthrough]];
	case 1: visit(1); [[fallthrough]];
	case 0: break;
	// A plan never holds more: no bounds check before the jump.
	default: __builtin_unreachable();
	}
}

// The first count construct callbacks, in class order.
[[gnu::always_inline]] inline void RunConstructs(const InstancePlan& plan, Int count, void* object)
{
	const ConstructCall* const end = plan._constructs + count;
	CountDown(count, [end, object](Int back) { end[-back]._function(DataOf(object, end[-back]._offset)); });
}

[[gnu::always_inline]] inline void StoreLateSelfWords(const InstancePlan& plan, Int count, void* object)
{
	const Int32* const end = plan._lateSelfWords + count;
	CountDown(count, [end, object](Int back) { *static_cast<void**>(DataOf(object, end[-back])) = object; });
}

// The steps of a class's instances, read in place from its plan...
struct PlannedSteps
{
	const InstancePlan& _plan;

	Int Count() const { return _plan._count; }
	// One past the last step that can have the callback.
	Int UpTo(Int InstancePlan::*end) const { return _plan.*end; }
	const InstanceStep& operator[](Int i) const { return _plan._steps[i]; }

	void Construct(void* object) const { RunConstructs(_plan, _plan._constructCount, object); }
	void StoreLateSelfPointers(void* object) const { StoreLateSelfWords(_plan, _plan._lateSelfWordCount, object); }
};

// ... or made from its components when the class has no plan.
struct ComponentSteps
{
	const ClassImpl* _cls;

	Int Count() const { return _cls->_components.GetCount(); }
	Int UpTo(Int InstancePlan::*) const { return Count(); }
	InstanceStep operator[](Int i) const { return MakeInstanceStep(_cls->_components[i]); }

	void Construct(void* object) const
	{
		for (Int i = 0, end = Count(); i < end; ++i)
			if (const InstanceStep step = (*this)[i]; step._construct)
				step._construct(DataOf(object, step._offset));
	}

	// Every step is walked up to its init.
	void StoreLateSelfPointers(void*) const {}
};

// Calls visit with the class's steps; the choice is made once per instance,
// not once per step.
template <typename VISIT>
auto WithSteps(const ClassImpl* cls, VISIT&& visit)
{
	if (cls->_plan._planned) [[likely]]
		return visit(PlannedSteps{cls->_plan});
	return visit(ComponentSteps{cls});
}

void CallFree(const InstanceStep& step, void* object)
{
	if (step._free)
		step._free(DataOf(object, step._offset));
}

void CallDestruct(const InstanceStep& step, void* object)
{
	if (step._destruct)
		step._destruct(DataOf(object, step._offset));
}

// Free callbacks of the first count steps, then destruct callbacks of all,
// last first.
template <typename STEPS>
void Unwind(const STEPS& steps, void* object, Int count)
{
	for (Int i = std::min(count, steps.UpTo(&InstancePlan::_freeEnd)) - 1; i >= 0; --i)
		CallFree(steps[i], object);
	for (Int i = steps.UpTo(&InstancePlan::_destructEnd) - 1; i >= 0; --i)
		CallDestruct(steps[i], object);
}

// Every step's free, then every step's destruct.
void UnwindComponents(const ClassImpl* cls, void* object)
{
	WithSteps(cls, [object](const auto& steps) { Unwind(steps, object, steps.Count()); });
}

// Constructs, the method table, then self pointers and inits; a failed init
// unwinds what was made and gives its error.
template <typename STEPS>
ErrorMarker ConstructAndInit(const STEPS& steps, const ClassImpl* cls, void* object)
{
	steps.Construct(object);
	*static_cast<const MTable**>(object) = &cls->_mtable;
	for (Int i = 0, end = steps.UpTo(&InstancePlan::_initEnd); i < end; ++i)
	{
		const auto& step = steps[i];
		if (step._selfWord >= 0)
			*static_cast<void**>(DataOf(object, step._selfWord)) = object;
		if (!step._init)
			continue;
		if (const ErrorMarker error = step._init(DataOf(object, step._offset))) [[unlikely]]
		{
			Unwind(steps, object, i);
			return error;
		}
	}
	steps.StoreLateSelfPointers(object);
	return nullptr;
}

// Every value under "tarvo.ClassTransformers" that is a delegate, in the
// point's order; the first error ends the walk.
ErrorMarker RunClassTransformers(ClassImpl* cls)
{
	static const Id transformersId("tarvo.ClassTransformers");
	ExtensionPoint* point = FindExtensionPoint(transformersId);
	if (!point)
		return nullptr;
	ExtensionIterator* iterator = CreateIterator(point);
	if (!iterator)
		return nullptr;
	ErrorMarker error = nullptr;
	for (; !error && HasValue(iterator); MoveToNext(iterator))
	{
		const Data* value = GetCurrent(iterator);
		const DataType* type = value ? value->GetType() : nullptr;
		if (!type || !type->Has(VALUEKIND::DELEGATE))
			continue;
		const auto* delegate = static_cast<const DelegateBase*>(value->GetTypedPtr(type));
		if (delegate && delegate->_payload[0])
			error = reinterpret_cast<ClassTransformer>(delegate->_payload[0])(delegate, cls);
	}
	FreeIterator(iterator);
	return error;
}

// Data-less components share one self-pointer word; then each component's
// interfaces are counted and its method-table fill runs.
ErrorMarker LayOutComponents(ClassImpl* cls)
{
	const ComponentInfo* anchor = nullptr;
	for (ComponentInfo* component : cls->_components)
		if (component->_descriptor->_size > 0)
		{
			anchor = component;
			break;
		}
	// Shrinking cannot fail.
	static_cast<void>(cls->_interfaces.Resize(0));
	for (ComponentInfo* component : cls->_components)
	{
		const ComponentDescriptor* descriptor = component->_descriptor;
		if (descriptor->_size == 0 && !IsClassProxy(descriptor))
		{
			if (descriptor->_selfPtrOffset != 0)
				return MakeKernelError(KERNELERROR::UNEXPECTED, &SELF_POINTER_LOCATION, "Assertion i->_selfPtrOffset == 0 failed. ", {});
			if (anchor)
				component->_offset = Int32(anchor->_offset + anchor->_descriptor->_selfPtrOffset);
			else
			{
				component->_offset = Int32(RoundUp(cls->_instanceSize, 8));
				cls->_instanceSize = component->_offset + 8;
				anchor = component;
			}
		}
		if (ErrorMarker error = EnterImplementedInterfaces(cls->_interfaces, descriptor->_interfaces, descriptor->_interfaceCount, true))
			return error;
		const auto fill = Callback<ComponentFillCallback>(component, COMPONENTCALLBACK::FILL);
		if (fill && !fill(cls, component))
			return kernelErrors._create(KERNELERROR::OUT_OF_MEMORY, &FILL_FAILED_LOCATION, nullptr);
	}
	cls->_instanceSize = RoundUp(cls->_instanceSize, cls->_alignment);
	if (!cls->_componentsByOffset.Resize(cls->_instanceSize + 8))
		return kernelErrors._create(KERNELERROR::OUT_OF_MEMORY, &TABLE_FAILED_LOCATION, nullptr);
	UChar* table = cls->_componentsByOffset.GetFirst();
	std::memset(table, 0, size_t(cls->_componentsByOffset.GetCount()));
	for (ComponentInfo* component : cls->_components)
	{
		if (component->_descriptor->_size <= 0)
			continue;
		if (component->_offset & Int32(sizeof(void*) - 1))
			return MakeKernelError(KERNELERROR::UNEXPECTED, &ALIGNMENT_LOCATION, "Assertion (ci->_offset & (SIZEOF(void*)-1)) == 0 failed. ", {});
		std::memcpy(table + component->_offset, &component, sizeof(component));
	}
	cls->_mtable._componentsByOffset = table;
	return nullptr;
}

// The method's name: the NUL-terminated texts after the interface's id text.
const char* MethodName(const ObjectInterfaceDeclaration* declaration, Int index)
{
	const char* name = declaration->_id.GetCString();
	for (Int i = 0; i <= index; ++i)
		name += std::strlen(name) + 1;
	return name;
}

void ReportMissingMethods(const ClassImpl* cls)
{
	for (const ObjectInterfaceDeclaration* declaration : cls->_interfaces)
	{
		const Int offset = declaration->GetMTableOffset();
		if (offset < Int(sizeof(MTable)) || offset >= cls->_mtable._size)
			continue;
		const auto* entries = reinterpret_cast<const MethodEntry*>(reinterpret_cast<const UInt8*>(&cls->_mtable) + offset + sizeof(UInt));
		for (Int i = 0; i < (declaration->_blockSize - 8) / 16; ++i)
			if (!entries[i]._function)
				OutputAt(OUTPUT_DIAGNOSTIC, MISSING_METHOD_LINE, "object_impl", "Class @ doesn't implement method @::@, but is not declared abstract.",
					{IdText(cls->_id), IdText(declaration->_id), MethodName(declaration, i)});
	}
}

Bool HasNoData(const ClassImpl* cls)
{
	for (const ComponentInfo* component : cls->_components)
		if (component->_descriptor->_size != 0)
			return false;
	return true;
}

} // namespace

ErrorMarker BuildClass(ClassImpl* cls)
{
	if (cls->_components.IsEmpty())
		if (ErrorMarker error = ClassImpl::AddComponent(cls, &objectImplDescriptor)._error)
			return error;
	if (ErrorMarker error = RunClassTransformers(cls))
		return error;
	if (ErrorMarker error = LayOutComponents(cls))
		return error;
	if (cls->_kind != CLASSKIND::ABSTRACT)
		ReportMissingMethods(cls);
	if (cls->_kind == CLASSKIND::CLASS && g_listSingletonCandidates && HasNoData(cls))
		OutputAt(OUTPUT_DIAGNOSTIC, SINGLETON_CANDIDATE_LINE, "object_impl", "Class @ has no member data, this could be made a singleton class.",
			{IdText(cls->_id)});
	PlanInstances(cls);
	if (cls->_kind == CLASSKIND::SINGLETON)
	{
		const CreatedObject created = CreateInstance(cls, false);
		if (created._error)
			return created._error;
		cls->_singleton = created._object;
	}
	return nullptr;
}

void DestroySingleton(ClassImpl* cls)
{
	void* singleton = cls->_singleton;
	UnwindComponents(cls, singleton);
	cls->_singleton = nullptr;
	// Through the object free, so that its weak-reference entry goes too.
	systemMethodTable.FreeObject(singleton, [](void*) {});
}

namespace
{

constexpr SourceLocation ABSTRACT_LOCATION{"object_impl", 753, nullptr};

using InitObjectMethod = ErrorMarker (*)(void* self);
constexpr Int INIT_OBJECT = 1;

ErrorMarker InitObject(const ClassImpl* cls, void* object)
{
	if (!cls->_plan._planned)
		return CallObjectFunction<InitObjectMethod>(object, objectDeclaration, INIT_OBJECT, ErrorMarker(nullptr));
	const MethodEntry& entry = cls->_plan._initObject;
	return entry._function ? reinterpret_cast<InitObjectMethod>(entry._function)(static_cast<char*>(object) + entry._offset) : nullptr;
}

[[gnu::noinline]] ErrorMarker AbstractClassError(const ClassImpl* cls)
{
	return MakeKernelError(KERNELERROR::UNSUPPORTED_OPERATION, &ABSTRACT_LOCATION, "Can't create an instance of abstract class @", {IdText(cls->_id)});
}

// The rest of a creation whose temporary reference goes again: InitObject
// failed, or the caller wants the instance uncounted.
[[gnu::noinline]] CreatedObject DropTemporaryReference(ClassImpl* cls, void* object, ErrorMarker error)
{
	const Bool singleton = cls->_kind == CLASSKIND::SINGLETON;
	const UInt before = CountedBlockHeader::Of(object)->Count().fetch_sub(CountedBlockHeader::COUNT_STEP);
	if (error)
	{
		// A singleton's instance is not kept either: its class build fails.
		if (singleton)
		{
			UnwindComponents(cls, object);
			systemMethodTable.Free(object);
		}
		else
			ClassImpl::FreeInstance(object);
		return {error, nullptr};
	}
	if (singleton && (before & ~CountedBlockHeader::FLAG_BITS) >= 2 * CountedBlockHeader::COUNT_STEP)
		AddReference(cls);
	return {nullptr, object};
}

// Nobody else knows the block yet: the temporary reference is a store.
void TakeTemporaryReference(void* object)
{
	auto count = CountedBlockHeader::Of(object)->Count();
	count.store((count.load(std::memory_order_relaxed) & CountedBlockHeader::FLAG_BITS) | CountedBlockHeader::COUNT_STEP,
		std::memory_order_relaxed);
}

[[gnu::noinline]] Result<void*>& PlainInstanceWithoutMemory(Result<void*>& out, ClassImpl* cls)
{
	return SetCreated(out, GetInstanceOutOfMemoryError(&cls->_instanceLocation), nullptr);
}

[[gnu::noinline]] Result<void*>& InitPlainInstance(Result<void*>& out, ClassImpl* cls, void* object)
{
	const ErrorMarker error = InitObject(cls, object);
	if (!error)
		return SetCreated(out, nullptr, object);
	const CreatedObject dropped = DropTemporaryReference(cls, object, error);
	return SetCreated(out, dropped._error, dropped._object);
}

// CreateInstance, counted, for a finalised class whose plan is plain. With
// counts given (not -1) a creator serves one shape of class without an
// InitObject: its constructs and self-word stores are straight code, not a
// jump into the rows.
template <Int CONSTRUCTS, Int SELF_WORDS>
Result<void*>& CreatePlainInstance(Result<void*>& out, ClassImpl* cls)
{
	const InstancePlan& plan = cls->_plan;
	void* object = systemMethodTable.Alloc(cls->_instanceSize, &cls->_instanceLocation);
	if (!object) [[unlikely]]
		return PlainInstanceWithoutMemory(out, cls);
	RunConstructs(plan, CONSTRUCTS < 0 ? plan._constructCount : CONSTRUCTS, object);
	*static_cast<const MTable**>(object) = &cls->_mtable;
	StoreLateSelfWords(plan, SELF_WORDS < 0 ? plan._lateSelfWordCount : SELF_WORDS, object);
	AddInstanceReference(cls);
	TakeTemporaryReference(object);
	// Only the creator that reads the counts serves classes with an InitObject.
	if (CONSTRUCTS < 0 && plan._initObject._function)
		return InitPlainInstance(out, cls, object);
	return SetCreated(out, nullptr, object);
}

// Classes with fewer constructs and self words each than this get a creator
// of their own shape; the others share the one that reads the counts.
constexpr Int SHAPED = 5;

template <Int CONSTRUCTS, std::size_t... SELF_WORDS>
constexpr std::array<PlainCreator, SHAPED> ShapedRow(std::index_sequence<SELF_WORDS...>)
{
	return {&CreatePlainInstance<CONSTRUCTS, Int(SELF_WORDS)>...};
}

template <std::size_t... CONSTRUCTS>
constexpr std::array<std::array<PlainCreator, SHAPED>, SHAPED> ShapedCreators(std::index_sequence<CONSTRUCTS...>)
{
	return {ShapedRow<Int(CONSTRUCTS)>(std::make_index_sequence<SHAPED>())...};
}

constexpr auto SHAPED_CREATORS = ShapedCreators(std::make_index_sequence<SHAPED>());

} // namespace

PlainCreator ChoosePlainCreator(const ClassImpl* cls)
{
	const InstancePlan& plan = cls->_plan;
	if (cls->_kind != CLASSKIND::CLASS || !plan._planned || plan._initEnd != 0)
		return nullptr;
	if (plan._constructCount < SHAPED && plan._lateSelfWordCount < SHAPED && !plan._initObject._function)
		return SHAPED_CREATORS[size_t(plan._constructCount)][size_t(plan._lateSelfWordCount)];
	return &CreatePlainInstance<-1, -1>;
}

void DestroyInstance(void* object)
{
	const ClassImpl* cls = ClassImpl::Of(object);
	UnwindComponents(cls, object);
}

CreatedObject CreateInstance(ClassImpl* cls, Bool counted)
{
	if (cls->_kind == CLASSKIND::ABSTRACT) [[unlikely]]
		return {AbstractClassError(cls), nullptr};
	void* object = systemMethodTable.Alloc(cls->_instanceSize, &cls->_instanceLocation);
	if (!object) [[unlikely]]
		return {GetInstanceOutOfMemoryError(&cls->_instanceLocation), nullptr};
	const ErrorMarker failed = WithSteps(cls, [cls, object](const auto& steps) { return ConstructAndInit(steps, cls, object); });
	if (failed) [[unlikely]]
	{
		systemMethodTable.Free(object);
		return {failed, nullptr};
	}
	if (cls->_kind != CLASSKIND::SINGLETON)
		AddInstanceReference(cls);
	TakeTemporaryReference(object);
	const ErrorMarker error = InitObject(cls, object);
	// The caller's first reference is the temporary one kept.
	if (!error && counted) [[likely]]
		return {nullptr, object};
	return DropTemporaryReference(cls, object, error);
}

} // namespace tarvo
