// A module library whose core copy allocates, writes a critical line and
// hands over an error through its own system method table, which the host
// binds to MySystemImpl.
#include <cstring>

#include "tarvo/countedblock.h"
#include "tarvo/declaration.h"
#include "tarvo/errorlocation.h"
#include "tarvo/objectbase.h"
#include "tarvo/system.h"

namespace
{
constinit tarvo::ModuleEntity systemLibraryModule{};
}

TARVO_TRANSLATION_UNIT(systemLibraryModule)

namespace
{

using namespace tarvo;

// The library's client table, found by the host through the module list.
constinit ObjectDeclaration clientTableDeclaration{};
constinit InitializationEntity libraryStart{};

constinit const MTable emptyMTable{nullptr, sizeof(MTable), nullptr, {}};

struct LibraryError
{
	constexpr explicit LibraryError(const MTable* mtable) : _mtable(mtable) {}

	const MTable* _mtable;
};

constinit StaticCountedBlock<LibraryError> libraryError{&emptyMTable};

constexpr SourceLocation LIBRARY_LOCATION{"lib_system", 40, nullptr};

Bool StartLibrary()
{
	auto* block = static_cast<char*>(systemMethodTable.Alloc(64, &LIBRARY_LOCATION));
	if (!block)
		return false;
	memset(block, 1, 64);
	block = static_cast<char*>(systemMethodTable.Realloc(block, 4096, &LIBRARY_LOCATION));
	if (!block || block[63] != 1)
		return false;
	systemMethodTable.WriteOutput("CRITICAL: library started\n");
	ErrorInterface* error = reinterpret_cast<ErrorInterface*>(libraryError.Get());
	const ErrorMarker marker = HandOverErrorCopy(&error);
	systemMethodTable.Free(block);
	return marker && *marker == error;
}

const bool registered = [] {
	DefineModule(&systemLibraryModule, "net.tarvo.test.systemlib", &PRIVATE_TARVO_UNIT, 0);
	RegisterModuleDeclarationByName(&clientTableDeclaration, EntityBase::KIND::OBJECT, "test.SystemClientTable", &PRIVATE_TARVO_UNIT, 0);
	clientTableDeclaration._value = &systemMethodTable;
	DefineInitialization(&libraryStart, TARVO_UNIT_PATH, &StartLibrary, nullptr, &PRIVATE_TARVO_UNIT);
	return true;
}();

} // namespace
