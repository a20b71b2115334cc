/*
 * Builds one data dictionary per conversion test case and appends it to the caller's list. The
 * exported functions differ only in their element types and share one template, which creates the
 * dictionary, fills in location, conversion set and flag, and then adds the source and compare
 * data. Arrays take the same path each time: copied from the block, moved into a Data together
 * with their element type, and set under their key. Errors are passed up at once.
 */
#include "tarvo/streamconversiontest.h"

#include "tarvo/arraydata.h"
#include "tarvo/datadictionary.h"
#include "tarvo/datatypedeclarations.h"
#include "tarvo/entity.h"
#include "tarvo/texterrors.h"

TARVO_TRANSLATION_UNIT(tarvo::coreFrameworkModule)

namespace tarvo
{

namespace
{

// Copies of the elements as an array value under the key.
template <typename T>
ErrorMarker StoreArray(DataDictionaryRecord* dictionary, const InternedId& key, const ConstBlock<T>& block, ObjectDeclaration& elementType)
{
	BaseArray<T> array;
	if (ErrorMarker error = array.AppendCopies(block._first, block._count, RESIZEFLAGS::FIT_TO_SIZE | RESIZEFLAGS::NO_RESERVE))
		return error;
	Data value;
	// T is no longer visible once the elements are in a Data, so the declared element type has to
	// match T here.
	if (ErrorMarker error = MoveArrayIntoData(value, array, GetDeclaredType(elementType)))
		return error;
	return DataDictionary::SetValue(dictionary, key, value);
}

template <typename T>
ErrorMarker StoreDataIfAny(DataDictionaryRecord* dictionary, const InternedId& key, const ConstBlock<T>& block, ObjectDeclaration& elementType)
{
	// An empty block counts as success and leaves its key out, so whoever reads the case finds no
	// entry instead of an empty array.
	return block._count > 0 ? StoreArray(dictionary, key, block, elementType) : nullptr;
}

template <typename T>
ObjectDeclaration& ElementTypeOf()
{
	// Size alone decides: Char with 1 byte gets the character type, UInt32 with 4 bytes the other.
	// A 2-byte element would also be labelled as UInt32, so a new width needs its own branch.
	if constexpr (sizeof(T) == 1)
		return charDataType;
	else
		return uint32DataType;
}

ErrorMarker FillCase(DataDictionaryRecord* dictionary, const SourceLocation& location, const ConstBlock<ConversionTestSet>& set,
	Bool forbidSourceDuplication)
{
	Data locationData;
	if (ErrorMarker error = locationData.SetSourceLocation(&location))
		return error;
	if (ErrorMarker error = DataDictionary::SetValue(dictionary, conversionTestSourceLocationKey, locationData))
		return error;
	// The set goes to StoreArray without the emptiness test that the data blocks get.
	if (ErrorMarker error = StoreArray(dictionary, conversionTestSetKey, set, conversionTestSetDataType))
		return error;
	return DataDictionary::SetBool(dictionary, conversionTestForbidSourceDuplicationKey, &forbidSourceDuplication);
}

// SOURCE and COMPARE are deduced from the blocks, so the signature of each exported function alone
// settles which element types are stored.
template <typename SOURCE, typename COMPARE>
ErrorMarker AddConversionTest(const SourceLocation& location, ConversionTestList& tests, const ConstBlock<ConversionTestSet>& set,
	const ConstBlock<SOURCE>& source, const ConstBlock<COMPARE>& compare, Bool forbidSourceDuplication)
{
	DataDictionaryReference dictionary;
	if (!MakeDataDictionaryWritable(dictionary.GetSlot(), true))
		return CreateTextError(TEXTERROR::NULL_RETURN, TARVO_SOURCE_LOCATION, nullptr);
	if (ErrorMarker error = FillCase(dictionary.Get(), location, set, forbidSourceDuplication))
		return error;
	if (ErrorMarker error = StoreDataIfAny(dictionary.Get(), conversionTestSourceDataKey, source, ElementTypeOf<SOURCE>()))
		return error;
	if (ErrorMarker error = StoreDataIfAny(dictionary.Get(), conversionTestCompareDataKey, compare, ElementTypeOf<COMPARE>()))
		return error;
	// Appending comes last: an error before it drops the partly filled dictionary with the local
	// reference, and the list never sees it.
	if (!tests.Append(std::move(dictionary)))
		return CreateTextError(TEXTERROR::OUT_OF_MEMORY, TARVO_SOURCE_LOCATION, nullptr);
	return nullptr;
}

} // namespace

ErrorMarker AddConversionTest8To8(const SourceLocation& location, ConversionTestList& tests, const ConstBlock<ConversionTestSet>& set,
	const ConstBlock<Char>& source, const ConstBlock<Char>& compare, Bool forbidSourceDuplication)
{
	return AddConversionTest(location, tests, set, source, compare, forbidSourceDuplication);
}

// For example, 3 UInt32 source elements and 5 Char compare elements become an array of
// uint32DataType and one of charDataType.
ErrorMarker AddConversionTest32To8(const SourceLocation& location, ConversionTestList& tests, const ConstBlock<ConversionTestSet>& set,
	const ConstBlock<UInt32>& source, const ConstBlock<Char>& compare, Bool forbidSourceDuplication)
{
	return AddConversionTest(location, tests, set, source, compare, forbidSourceDuplication);
}

ErrorMarker AddConversionTest8To32(const SourceLocation& location, ConversionTestList& tests, const ConstBlock<ConversionTestSet>& set,
	const ConstBlock<Char>& source, const ConstBlock<UInt32>& compare, Bool forbidSourceDuplication)
{
	return AddConversionTest(location, tests, set, source, compare, forbidSourceDuplication);
}

ErrorMarker AddConversionTest32To32(const SourceLocation& location, ConversionTestList& tests, const ConstBlock<ConversionTestSet>& set,
	const ConstBlock<UInt32>& source, const ConstBlock<UInt32>& compare, Bool forbidSourceDuplication)
{
	return AddConversionTest(location, tests, set, source, compare, forbidSourceDuplication);
}

} // namespace tarvo
