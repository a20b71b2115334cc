#include "implementation/objectmodel/classbuild.h"

#include <algorithm>
#include <cstring>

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

// The steps of the class's instances: its plan, or its components when
// the class has no plan.
Int StepCount(const ClassImpl* cls)
{
	return cls->_plan._planned ? cls->_plan._count : cls->_components.GetCount();
}

// The steps from the first up to the end can have the callback (end: one
// past the plan's last step with it).
Int StepsUpTo(const ClassImpl* cls, Int InstancePlan::*end)
{
	return cls->_plan._planned ? cls->_plan.*end : cls->_components.GetCount();
}

// Calls visit with step i, read in place from the plan.
template <typename VISIT>
auto VisitStep(const ClassImpl* cls, Int i, VISIT&& visit)
{
	if (cls->_plan._planned)
		return visit(cls->_plan._steps[i]);
	return visit(MakeInstanceStep(cls->_components[i]));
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

void CallConstruct(const InstanceStep& step, void* object)
{
	if (step._construct)
		step._construct(DataOf(object, step._offset));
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

// Free callbacks of the first count steps, then destruct callbacks of all,
// last first.
void UnwindComponents(const ClassImpl* cls, void* object, Int count)
{
	for (Int i = std::min(count, StepsUpTo(cls, &InstancePlan::_freeEnd)) - 1; i >= 0; --i)
		VisitStep(cls, i, [object](const InstanceStep& step) { CallFree(step, object); });
	for (Int i = StepsUpTo(cls, &InstancePlan::_destructEnd) - 1; i >= 0; --i)
		VisitStep(cls, i, [object](const InstanceStep& step) { CallDestruct(step, object); });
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
	UnwindComponents(cls, singleton, StepCount(cls));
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

} // namespace

void DestroyInstance(void* object)
{
	const ClassImpl* cls = ClassImpl::Of(object);
	UnwindComponents(cls, object, StepCount(cls));
}

CreatedObject CreateInstance(ClassImpl* cls, Bool counted)
{
	if (cls->_kind == CLASSKIND::ABSTRACT)
		return {MakeKernelError(KERNELERROR::UNSUPPORTED_OPERATION, &ABSTRACT_LOCATION, "Can't create an instance of abstract class @",
					{IdText(cls->_id)}),
			nullptr};
	void* object = systemMethodTable.Alloc(cls->_instanceSize, &cls->_instanceLocation);
	if (!object)
		return {GetInstanceOutOfMemoryError(&cls->_instanceLocation), nullptr};
	const Int steps = StepCount(cls);
	for (Int i = 0, end = StepsUpTo(cls, &InstancePlan::_constructEnd); i < end; ++i)
		VisitStep(cls, i, [object](const InstanceStep& step) { CallConstruct(step, object); });
	*static_cast<const MTable**>(object) = &cls->_mtable;
	for (Int i = 0; i < steps; ++i)
	{
		const ErrorMarker error = VisitStep(cls, i, [object](const InstanceStep& step) -> ErrorMarker {
			if (step._selfWord >= 0)
				*static_cast<void**>(DataOf(object, step._selfWord)) = object;
			return step._init ? step._init(DataOf(object, step._offset)) : nullptr;
		});
		if (error)
		{
			UnwindComponents(cls, object, i);
			systemMethodTable.Free(object);
			return {error, nullptr};
		}
	}
	const Bool singleton = cls->_kind == CLASSKIND::SINGLETON;
	if (!singleton)
		AddInstanceReference(cls);
	// Nobody else knows the block yet: the temporary reference is a store.
	auto count = CountedBlockHeader::Of(object)->Count();
	count.store((count.load(std::memory_order_relaxed) & CountedBlockHeader::FLAG_BITS) | CountedBlockHeader::COUNT_STEP,
		std::memory_order_relaxed);
	const ErrorMarker error = InitObject(cls, object);
	// The caller's first reference is the temporary one kept.
	if (!error && counted)
		return {nullptr, object};
	const UInt before = count.fetch_sub(CountedBlockHeader::COUNT_STEP);
	if (error)
	{
		// A singleton's instance is not kept either: its class build fails.
		if (singleton)
		{
			UnwindComponents(cls, object, steps);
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

} // namespace tarvo
