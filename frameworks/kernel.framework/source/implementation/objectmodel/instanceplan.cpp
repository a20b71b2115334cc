/*
 * Works out, once per class, the short array of callbacks and offsets that creating and releasing
 * an instance walks. PlanInstances turns the class's components into steps, keeps those with work
 * and records where the last init, free and destruct callbacks sit. It sets _planned last, so a
 * class with too many steps stays unplanned.
 */
#include "implementation/objectmodel/instanceplan.h"

#include <algorithm>

#include "implementation/objectmodel/classimpl.h"
#include "implementation/kernelmodule.h"
#include "tarvo/coreobjectinterfaces.h"

TARVO_TRANSLATION_UNIT(tarvo::kernelModule)

namespace tarvo
{

namespace
{

constexpr Int INIT_OBJECT = 1;

Bool HasWork(const InstanceStep& step)
{
	return step._construct || step._init || step._free || step._destruct || step._selfWord >= 0;
}

MethodEntry FindInitObject(const ClassImpl* cls)
{
	// An object's first word is its method table: the table's address stands in for one.
	const MTable* const object = &cls->_mtable;
	const UInt8* block = FindInterfaceBlock(&object, objectDeclaration);
	if (!block)
		return {};
	// The block begins with one word ahead of its method entries, which sizeof(UInt) skips.
	const MethodEntry entry = reinterpret_cast<const MethodEntry*>(block + sizeof(UInt))[INIT_OBJECT];
	if (entry._function == reinterpret_cast<MethodSlot>(&InitObjectImpl))
		return {};
	return entry;
}

// Two steps can name one word (a component without data and the one after
// it): it is stored once.
void AddSelfWord(InstancePlan& plan, Int32 word)
{
	Int32* const end = plan._lateSelfWords + plan._lateSelfWordCount;
	if (std::find(plan._lateSelfWords, end, word) == end)
		plan._lateSelfWords[plan._lateSelfWordCount++] = word;
}

} // namespace

InstanceStep MakeInstanceStep(const ComponentInfo* component)
{
	InstanceStep step{};
	if (!component->_sharesData)
	{
		const MethodSlot* callbacks = component->_descriptor->_callbacks;
		step._construct = reinterpret_cast<ComponentDataCallback>(callbacks[COMPONENTCALLBACK::CONSTRUCT]);
		step._init = reinterpret_cast<ComponentInitCallback>(callbacks[COMPONENTCALLBACK::INIT]);
		step._free = reinterpret_cast<ComponentDataCallback>(callbacks[COMPONENTCALLBACK::FREE]);
		step._destruct = reinterpret_cast<ComponentDataCallback>(callbacks[COMPONENTCALLBACK::DESTRUCT]);
	}
	step._offset = component->_offset;
	// Only an offset divisible by 8 gives a self word: offset 16 with a _selfPtrOffset of 8 gives
	// 24, while offset 20 gives -1.
	step._selfWord = (component->_offset & 7) == 0 ? Int32(component->_offset + component->_descriptor->_selfPtrOffset) : -1;
	return step;
}

void PlanInstances(ClassImpl* cls)
{
	InstancePlan& plan = cls->_plan;
	plan = InstancePlan{};
	for (const ComponentInfo* component : cls->_components)
	{
		const InstanceStep step = MakeInstanceStep(component);
		if (!HasWork(step))
			continue;
		// A ninth step with work leaves _planned false, whatever has been stored so far.
		if (plan._count == InstancePlan::CAPACITY)
			return;
		plan._steps[plan._count++] = step;
		if (step._construct)
			plan._constructs[plan._constructCount++] = {step._construct, step._offset};
		if (step._init)
			plan._initEnd = plan._count;
		if (step._free)
			plan._freeEnd = plan._count;
		if (step._destruct)
			plan._destructEnd = plan._count;
	}
	// With four steps and the last init in step 1, _initEnd is 2, so steps 2 and 3 supply the late
	// words.
	for (Int i = plan._initEnd; i < plan._count; ++i)
		if (plan._steps[i]._selfWord >= 0)
			AddSelfWord(plan, plan._steps[i]._selfWord);
	plan._initObject = FindInitObject(cls);
	// An end of 0 means no step has that callback, since each end is one past its step.
	plan._withoutUnwind = plan._freeEnd == 0 && plan._destructEnd == 0;
	plan._plainRelease = cls->_kind != CLASSKIND::SINGLETON && plan._withoutUnwind;
	plan._planned = true;
}

} // namespace tarvo
