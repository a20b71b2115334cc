// The description unit's registrations: DataDescriptionImpl with the shared
// empty description as its default object and the reference type of
// descriptions.
#include <iterator>
#include <utility>

#include "implementation/dictionaries/datadescriptionrecord.h"
#include "implementation/errors/madeerrors.h"
#include "implementation/kernelmodule.h"
#include "implementation/staticimplementation.h"
#include "memory/memoryglobals.h"

TARVO_TRANSLATION_UNIT(tarvo::kernelModule)

namespace tarvo
{

namespace
{

// The description interface carries the reference kind of its records.
constexpr UInt32 DESCRIPTION_INTERFACE_FLAGS = 0x500000;

// The shared empty description: what a null description compares as. Without
// memory there is none, and the kernel still starts.
InterfaceStart StartDescriptions(InterfaceImplementation* /*implementation*/)
{
	DataDescriptionObject* empty = AllocDescription(TARVO_SOURCE_LOCATION);
	if (empty)
		AddReference(empty);
	return {nullptr, empty};
}

void StopDescriptions(InterfaceImplementation* implementation)
{
	if (void* empty = std::exchange(implementation->_startValue, nullptr))
		ReleaseCountedBlock(static_cast<DataDescriptionObject*>(empty), &FreeDescription);
}

// The serializer walks the entries through it before any registration can describe a description.
[[maybe_unused]] const Bool mapAccessTableFilled = InitDescriptionMapAccessTable();

MadeErrorReferences madeErrors{};
constinit StaticImplementation<DataDescriptionInterfaceTable, std::size(dataDescriptionInterfaceMethodHashes)> descriptionImpl{};

// The reference type, built when the interface starts.
DataType descriptionType{Id("uninitialized")};

const bool registered = [] {
	ReferenceMadeErrors(madeErrors, &PRIVATE_TARVO_UNIT);
	FillDataDescriptionTable(descriptionImpl._slots);
	DefineStaticImplementation(descriptionImpl,
		{"tarvo.DataDescriptionInterface#1", "tarvo.DataDescriptionInterface", "DataDescriptionImpl", DESCRIPTION_INTERFACE_FLAGS,
			&BuildDataDescriptionType, &descriptionType, &StartDescriptions, &StopDescriptions},
		dataDescriptionInterfaceMethodHashes, &PRIVATE_TARVO_UNIT, TARVO_UNIT_PATH);
	return true;
}();

struct ReleaseAtExit
{
	~ReleaseAtExit()
	{
		// After an exit without the kernel's end other threads may still use them.
		if (IsMemoryStarted())
			return;
		ReleaseEntityId(&descriptionImpl._record);
		descriptionType.ReleaseOwnedData();
	}
} releaseAtExit;

} // namespace

} // namespace tarvo
