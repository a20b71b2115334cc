// The data type of the dictionary record and the builders of the reference
// types of the dictionary and iterator interfaces.
#pragma once

#include "tarvo/datatype.h"

namespace tarvo
{

struct InterfaceImplementation;

// "tarvo.DataDictionaryDefaultBase", filled on first use.
DataType* GetDataDictionaryRecordType();

// The operations of references to dictionaries and to iterators.
void FillDictionaryReferenceOperations(DataTypeOperations& operations);
void FillIteratorReferenceOperations(DataTypeOperations& operations);

void BuildDataDictionaryType(DataType* type, const Id& id, InterfaceImplementation* implementation);
void BuildDataDictionaryIteratorType(DataType* type, const Id& id, InterfaceImplementation* implementation);

} // namespace tarvo
