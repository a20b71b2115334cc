// The set-up the data-type fuzz targets share, made once per run: errors as
// markers, blocks from the C heap through the test kit's table, Strings (the
// kinds read their arguments from one), the library's caches, and the
// kernel's extension points holding the built-in types and the vector and
// matrix kinds. Types the inputs make stay cached for the run.
#pragma once

#include "datatypes/veckindregistry.h"
#include "implementation/datatypes/dataregistration.h"
#include "implementation/datatypes/datatypelib_impl.h"
#include "implementation/errors/kernelerrors.h"
#include "implementation/objectmodel/entityregistry.h"
#include "implementation/strings/stringconversion_impl/stringconversion_impl.h"
#include "implementation/strings/xstring_impl.h"
#include "tarvo/corebindings.h"
#include "tarvo/testkit/testsystemmethodtable.h"
#include "tarvo/texterrors.h"

namespace tarvo::datatypefuzz
{

// What is made, not the error objects, is under test.
inline ErrorInterface* marker = nullptr;

inline ErrorMarker MakeMarker(TEXTERROR, const SourceLocation*, const char*)
{
	return &marker;
}

inline ErrorMarker MakeKernelMarker(KERNELERROR, const SourceLocation*, const char*)
{
	return &marker;
}

inline ParametricType* vecKinds[VEC_KIND_COUNT] = {};

// Blocks from the C heap and the String layer; the table stays for the run.
inline bool StartStrings()
{
	static testkit::TestSystemMethodTable& allocator = *new testkit::TestSystemMethodTable;
	static_cast<void>(allocator);
	if (!InitStringInterfaces() || !BindStringConversion())
		return false;
	stringInterfaceBinding._defaultObject = MakeDefaultString()._object;
	cStringInterfaceBinding._defaultObject = MakeDefaultCString()._object;
	return true;
}

inline bool StartDataTypes()
{
	internal::createTextError = &MakeMarker;
	kernelErrors._create = &MakeKernelMarker;
	kernelErrors._text = [](ErrorMarker, char* buffer, Int size) {
		if (size > 0)
			buffer[0] = 0;
	};
	if (!StartStrings())
		return false;
	datatypetest::UseKernelExtensionPoints();
	if (InitExtensionPointRegistry() || !InitEntityRegistry() || internal::StartDataTypeLib())
		return false;
	for (Int i = 0; i < BUILTIN_TYPE_COUNT; ++i)
		if (i != BUILTIN_MEMBER_INDEX && RegisterDataType(GetBuiltinDataType(i)))
			return false;
	return datatypetest::RegisterVecKinds(vecKinds);
}

} // namespace tarvo::datatypefuzz
