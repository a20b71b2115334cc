// Objects that hand out a description of themselves:
// "tarvo.DataDescriptionObjectInterface#1" and its base class.
#pragma once

#include "tarvo/apibase.h"
#include "tarvo/coreinterfacetypes.h"

namespace tarvo
{

inline constexpr char DATA_DESCRIPTION_OBJECT_CLASS_ID[] = "tarvo.DataDescriptionObjectClass";

// The one method of the interface, called with the implementing component's
// address; a new reference to the description, or null for none.
struct DataDescriptionObjectMethods
{
	static constexpr Int GET_OBJECT_DESCRIPTION = 0;

	using GetObjectDescriptionMethod = DataDescriptionObject* (*)(const void* self);
};

} // namespace tarvo
