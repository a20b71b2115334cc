// The data type of the dictionary record and the builders of the reference
// types of the dictionary and iterator interfaces.
#pragma once

#include "tarvo/datatype.h"

namespace tarvo
{

struct InterfaceImplementation;

// "tarvo.DataDictionaryDefaultBase", filled on first use.
DataType* GetDataDictionaryRecordType();

void BuildDataDictionaryType(DataType* type, const Id& id, InterfaceImplementation* implementation);
void BuildDataDictionaryIteratorType(DataType* type, const Id& id, InterfaceImplementation* implementation);

} // namespace tarvo
