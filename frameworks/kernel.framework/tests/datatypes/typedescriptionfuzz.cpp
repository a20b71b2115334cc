// Arbitrary bytes as a type description, read from the start and, as an Id,
// as a whole; on the registry with the built-in types, once set up. Types
// the texts make stay cached for the rest of the run.
#include <cstddef>
#include <cstdint>
#include <cstring>
#include <string>

#include "implementation/datatypes/dataregistration.h"
#include "implementation/datatypes/datatypelib_impl.h"
#include "implementation/errors/kernelerrors.h"
#include "implementation/objectmodel/entityregistry.h"
#include "implementation/objectmodel/extensionpoint.h"
#include "tarvo/datatypedeclarations.h"
#include "tarvo/parametrictype.h"
#include "tarvo/testkit/testsystemmethodtable.h"
#include "tarvo/texterrors.h"

using namespace tarvo;

namespace
{

// Errors are markers: the parse's result, not the error objects, is under test.
ErrorInterface* marker = nullptr;

ErrorMarker MakeMarker(TEXTERROR, const SourceLocation*, const char*)
{
	return &marker;
}

ErrorMarker MakeKernelMarker(KERNELERROR, const SourceLocation*, const char*)
{
	return &marker;
}

bool SetUp()
{
	// Blocks come from the C heap through the test kit's table; it stays for the run.
	static testkit::TestSystemMethodTable allocator;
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
	if (InitExtensionPointRegistry() || !InitEntityRegistry() || internal::StartDataTypeLib())
		return false;
	for (Int i = 0; i < BUILTIN_TYPE_COUNT; ++i)
		if (i != BUILTIN_MEMBER_INDEX && RegisterDataType(GetBuiltinDataType(i)))
			return false;
	return true;
}

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size)
{
	static const bool ready = SetUp();
	if (!ready)
		return -1;
	const char* const text = reinterpret_cast<const char*>(data);
	ParsedDataType parsed{};
	ParseDataType(parsed, ValueBlock{text, Int(size)});
	// As an Id: up to the first NUL, and only what an Id can hold.
	const std::string id(text, strnlen(text, size));
	Id name;
	if (name.Init(id.c_str(), true))
		static_cast<void>(FindDataType(name)); // only a crash or a leak counts
	return 0;
}
