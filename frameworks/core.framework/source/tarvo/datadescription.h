// Data descriptions ("tarvo.DataDescriptionInterface#1", tarvo/coreclienttables.h):
// counted collections of entry dictionaries, each found by the value that it
// holds under dataDescriptionIdentifierKey.
#pragma once

#include "tarvo/baseref.h"
#include "tarvo/id.h"

namespace tarvo
{

// "tarvo.datadescriptionprops.identifier": the key of an entry.
extern InternedId& dataDescriptionIdentifierKey;

inline void ReleaseDataDescriptionRef(DataDescriptionObject* description)
{
	ReleaseCountedBlock(description, dataDescriptionInterfaceTable.Free);
}

// One counted reference to a description.
using DataDescription = CountedReference<DataDescriptionObject, &ReleaseDataDescriptionRef>;

} // namespace tarvo
