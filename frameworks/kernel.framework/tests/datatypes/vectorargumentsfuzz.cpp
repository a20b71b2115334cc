// Arbitrary bytes as the argument text of "tarvo.Vec", "tarvo.SqMat" or
// "tarvo.Mat" (the first byte picks the kind), on a registry with the
// built-in types and the three kinds, once set up. Instances the texts make
// stay cached for the rest of the run.
#include <cstddef>
#include <cstdint>

#include "implementation/datatypes/dataregistration.h"
#include "implementation/datatypes/datatypelib_impl.h"
#include "implementation/datatypes/vectormatrixtypes.h"
#include "implementation/errors/kernelerrors.h"
#include "implementation/objectmodel/entityregistry.h"
#include "implementation/objectmodel/extensionpoint.h"
#include "implementation/strings/stringconversion_impl/stringconversion_impl.h"
#include "implementation/strings/xstring_impl.h"
#include "tarvo/baseref.h"
#include "tarvo/corebindings.h"
#include "tarvo/data.h"
#include "tarvo/datatypedeclarations.h"
#include "tarvo/testkit/testsystemmethodtable.h"
#include "tarvo/texterrors.h"

using namespace tarvo;

namespace
{

// Errors are markers: what the reading does, not the error objects, is under test.
ErrorInterface* marker = nullptr;

ErrorMarker MakeMarker(TEXTERROR, const SourceLocation*, const char*)
{
	return &marker;
}

ErrorMarker MakeKernelMarker(KERNELERROR, const SourceLocation*, const char*)
{
	return &marker;
}

ParametricType* kinds[VEC_KIND_COUNT] = {};

bool SetUp()
{
	// Blocks come from the C heap through the test kit's table; it stays for the run.
	static testkit::TestSystemMethodTable& allocator = *new testkit::TestSystemMethodTable;
	static_cast<void>(allocator);
	internal::createTextError = &MakeMarker;
	kernelErrors._create = &MakeKernelMarker;
	kernelErrors._text = [](ErrorMarker, char* buffer, Int size) {
		if (size > 0)
			buffer[0] = 0;
	};
	extensionPointInterfaceTable.FindExtensionPoint = &FindExtensionPoint;
	extensionPointInterfaceTable.AddExtension = &AddExtension;
	extensionPointInterfaceTable.FindExtension = &FindExtension;
	extensionPointInterfaceTable.RemoveExtension = &RemoveExtension;
	if (!InitStringInterfaces() || !BindStringConversion())
		return false;
	stringInterfaceBinding._defaultObject = MakeDefaultString()._object;
	cStringInterfaceBinding._defaultObject = MakeDefaultCString()._object;
	if (InitExtensionPointRegistry() || !InitEntityRegistry() || internal::StartDataTypeLib())
		return false;
	for (Int i = 0; i < BUILTIN_TYPE_COUNT; ++i)
		if (i != BUILTIN_MEMBER_INDEX && RegisterDataType(GetBuiltinDataType(i)))
			return false;
	ExtensionPoint* point = extensionPointInterfaceTable.FindExtensionPoint(Id("tarvo.ParametricTypes"));
	for (Int i = 0; i < VEC_KIND_COUNT; ++i)
	{
		kinds[i] = CreateVecParametricType(VECKIND(i));
		Data value;
		if (!point || !kinds[i] || value.Set(GetFixedDataType(FIXEDTYPE::PARAMETRIC_TYPE), &kinds[i]) ||
			extensionPointInterfaceTable.AddExtension(point, Id(GetVecKindName(VECKIND(i))), value))
			return false;
	}
	return true;
}

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size)
{
	static const bool ready = SetUp();
	if (!ready)
		return -1;
	if (size == 0)
		return 0;
	ParametricType* kind = kinds[data[0] % VEC_KIND_COUNT];
	String* text = stringInterfaceTable.Create(TARVO_SOURCE_LOCATION);
	if (!text)
		return 0;
	AddReference(text);
	const char* const bytes = reinterpret_cast<const char*>(data + 1);
	if (!stringInterfaceTable.SetUtf8Chars(text, bytes, Int(size - 1)))
	{
		const ParsedDataType parsed = kind->ParseArguments(text);
		// Only a crash, a hang or a leak counts; an instance points at its ">".
		if (parsed._type && (parsed._end < 0 || parsed._end >= stringInterfaceTable.GetLength(text) ||
								stringInterfaceTable.GetChar(text, parsed._end) != '>'))
			__builtin_trap();
	}
	ReleaseStringRef(text);
	return 0;
}
