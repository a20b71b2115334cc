// The types the JSON and XML documents hold as one number or text rather
// than as a structure: the writer writes them so and the reader reads them
// back so.
#pragma once

#include "tarvo/apibase.h"

namespace tarvo
{

struct DataType;

enum class SIMPLE : UInt8
{
	NONE,
	BOOL,
	SIGNED,
	UNSIGNED,
	FLOAT,
	DATATYPE,
	ID,
	INTERNEDID,
	STRING,
	CSTRING,
};

// The kind of the type's text; NONE for types written as structures.
SIMPLE ClassifySimple(const DataType* type);

} // namespace tarvo
