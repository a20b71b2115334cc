// The vector and matrix kinds entered in "tarvo.ParametricTypes" as their
// registry entries enter them at start-up, for programs that start no object
// model, and a registry of extension points that holds them for one test.
#pragma once

#include <utility>

#include "implementation/datatypes/dataregistration.h"
#include "implementation/datatypes/datatypelib_impl.h"
#include "implementation/datatypes/vectormatrixtypes.h"
#include "implementation/objectmodel/extensionpoint.h"
#include "tarvo/baseref.h"
#include "tarvo/data.h"
#include "tarvo/datatypedeclarations.h"

namespace tarvo::datatypetest
{

// Points the core's registry table at the kernel's extension points.
inline void UseKernelExtensionPoints()
{
	extensionPointInterfaceTable.FindExtensionPoint = &FindExtensionPoint;
	extensionPointInterfaceTable.AddExtension = &AddExtension;
	extensionPointInterfaceTable.FindExtension = &FindExtension;
	extensionPointInterfaceTable.RemoveExtension = &RemoveExtension;
}

// Makes the three kinds, holding one reference each, and enters them; false
// when one cannot be made or entered (those made stay for UnregisterVecKinds).
inline bool RegisterVecKinds(ParametricType* (&kinds)[VEC_KIND_COUNT])
{
	ExtensionPoint* point = extensionPointInterfaceTable.FindExtensionPoint(Id("tarvo.ParametricTypes"));
	for (Int i = 0; i < VEC_KIND_COUNT; ++i)
	{
		kinds[i] = CreateVecParametricType(VECKIND(i));
		if (kinds[i])
			AddReference(kinds[i]);
		Data value;
		if (!point || !kinds[i] || value.Set(GetFixedDataType(FIXEDTYPE::PARAMETRIC_TYPE), &kinds[i]) ||
			extensionPointInterfaceTable.AddExtension(point, Id(GetVecKindName(VECKIND(i))), value))
			return false;
	}
	return true;
}

// Takes the kinds out and lets them go; the last reference frees each with
// its instances.
inline void UnregisterVecKinds(ParametricType* (&kinds)[VEC_KIND_COUNT])
{
	ExtensionPoint* point = extensionPointInterfaceTable.FindExtensionPoint(Id("tarvo.ParametricTypes"));
	for (Int i = 0; i < VEC_KIND_COUNT; ++i)
	{
		if (!kinds[i])
			continue;
		if (point)
			extensionPointInterfaceTable.RemoveExtension(point, Id(GetVecKindName(VECKIND(i))));
		ReleaseVirtualObjectRef(std::exchange(kinds[i], nullptr));
	}
}

// For one test: the kernel's extension points holding the three kinds; the
// kinds' instances and the structures under them are freed at its end.
class VecKindRegistry
{
public:
	VecKindRegistry() : _savedPoints(extensionPointInterfaceTable)
	{
		UseKernelExtensionPoints();
		_started = InitExtensionPointRegistry() == nullptr && RegisterVecKinds(_kinds);
	}

	~VecKindRegistry()
	{
		UnregisterVecKinds(_kinds);
		GetTypeCache(TYPECACHE::COMPOSITE).Clear();
		FreeExtensionPointRegistry();
		extensionPointInterfaceTable = _savedPoints;
	}

	VecKindRegistry(const VecKindRegistry&) = delete;
	VecKindRegistry& operator=(const VecKindRegistry&) = delete;

	bool IsStarted() const { return _started; }

private:
	ExtensionPointInterfaceTable _savedPoints;
	ParametricType* _kinds[VEC_KIND_COUNT] = {};
	bool _started = false;
};

} // namespace tarvo::datatypetest
