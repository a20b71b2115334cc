// The test cases that stream conversions register about themselves: one data
// dictionary per case, appended to a test list.
#pragma once

#include "tarvo/basearray.h"
#include "tarvo/baseref.h"
#include "tarvo/id.h"

namespace tarvo
{

struct ObjectDeclaration;

using ConversionTestList = BaseArray<DataDictionaryReference>;

// One conversion of a chain under test, with its options.
struct ConversionTestSet
{
	Id _conversion;
	DataDictionaryReference _options;
};

template <typename T>
struct ConstBlock
{
	const T* _first;
	Int _count;
};

// "tarvo.DataTypes:tarvo.ConversionTestSet" and the keys of a case's entries.
extern ObjectDeclaration& conversionTestSetDataType;
extern InternedId& conversionTestSourceLocationKey;
extern InternedId& conversionTestSetKey;
extern InternedId& conversionTestSourceDataKey;
extern InternedId& conversionTestCompareDataKey;
extern InternedId& conversionTestForbidSourceDuplicationKey;

// A case of the conversions in `set` from the source to the compare data (8:
// characters, 32: 32-bit characters); empty blocks are not stored. The first
// failing step's error; the list is unchanged then.
ErrorMarker AddConversionTest8To8(const SourceLocation& location, ConversionTestList& tests, const ConstBlock<ConversionTestSet>& set,
	const ConstBlock<Char>& source, const ConstBlock<Char>& compare, Bool forbidSourceDuplication);
ErrorMarker AddConversionTest32To8(const SourceLocation& location, ConversionTestList& tests, const ConstBlock<ConversionTestSet>& set,
	const ConstBlock<UInt32>& source, const ConstBlock<Char>& compare, Bool forbidSourceDuplication);
ErrorMarker AddConversionTest8To32(const SourceLocation& location, ConversionTestList& tests, const ConstBlock<ConversionTestSet>& set,
	const ConstBlock<Char>& source, const ConstBlock<UInt32>& compare, Bool forbidSourceDuplication);
ErrorMarker AddConversionTest32To32(const SourceLocation& location, ConversionTestList& tests, const ConstBlock<ConversionTestSet>& set,
	const ConstBlock<UInt32>& source, const ConstBlock<UInt32>& compare, Bool forbidSourceDuplication);

} // namespace tarvo
