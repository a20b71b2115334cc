// The per-instance work of a finalised class, worked out once by its build:
// creating and releasing an object then walks a short array instead of the
// components and their descriptors, and leaves out components that have
// nothing to do.
#pragma once

#include "tarvo/objectbase.h"

namespace tarvo
{

using ComponentDataCallback = void (*)(void* data);
using ComponentInitCallback = ErrorMarker (*)(void* data);
using PlainCreator = Result<void*>& (*)(Result<void*>& out, ClassImpl* cls);

// One component's part of an instance: its callbacks (null where it has none
// or shares another component's data), its data offset and the offset of its
// self-pointer word (-1: none).
struct InstanceStep
{
	ComponentDataCallback _construct;
	ComponentInitCallback _init;
	ComponentDataCallback _free;
	ComponentDataCallback _destruct;
	Int32 _offset;
	Int32 _selfWord;
};

// A construct callback with the offset of its component's data.
struct ConstructCall
{
	ComponentDataCallback _function;
	Int _offset;
};

struct InstancePlan
{
	// Classes with more components that have work take the walk over the
	// components; so does a class that no build has planned.
	static constexpr Int CAPACITY = 8;

	// Creation reads the fields up to the construct calls, in this order,
	// from as few cache lines as may be.
	Bool _planned;
	// Planned, and no step has a free or destruct callback.
	Bool _withoutUnwind;
	// Planned for a class that is not a singleton class, and no step has a
	// free or destruct callback: a release only drops the class reference.
	Bool _plainRelease;
	Int _count;
	// One past the last step with an init, free or destruct callback.
	Int _initEnd;
	Int _freeEnd;
	Int _destructEnd;
	Int _constructCount;
	Int _lateSelfWordCount;
	// The class's InitObject; null when it is ObjectImpl's, which does nothing.
	MethodEntry _initObject;
	// The self-pointer words of the steps from _initEnd on, each once: no
	// callback runs between their stores.
	Int32 _lateSelfWords[CAPACITY];
	// The steps' construct callbacks in class order, nothing else: creation
	// runs them back to back.
	ConstructCall _constructs[CAPACITY];
	InstanceStep _steps[CAPACITY];
};

// False when the plan shows that no component has a free or destruct
// callback: releasing an instance then calls none.
inline Bool HasUnwindWork(const InstancePlan& plan)
{
	return !plan._withoutUnwind;
}

// The step of one component of a class.
InstanceStep MakeInstanceStep(const ComponentInfo* component);

// Fills the class's plan from its laid-out components and method table.
void PlanInstances(ClassImpl* cls);

// ObjectImpl's InitObject.
ErrorMarker InitObjectImpl(void* self);

} // namespace tarvo
