/*
 * Builds an array's text by letting JoinElementTexts call back for each element, which is then
 * converted by the type record's ToString.
 */
#include "tarvo/entity.h"
#include "tarvo/genericbasearray.h"
#include "tarvo/stringfrontends.h"

TARVO_TRANSLATION_UNIT(tarvo::coreFrameworkModule)

namespace tarvo
{

namespace
{

struct TypedElements
{
	const GenericBaseArray* _array;
	const DataType* _type;
	const FormatStatement* const* _format;
};

// The callback receives only an untyped pointer and an index, so array, type and format travel
// together in TypedElements. That is a local of ToString, valid only during the call.
void TypedElementText(String*& text, const void* source, Int index)
{
	const TypedElements& elements = *static_cast<const TypedElements*>(source);
	elements._type->_operations.ToString(text, elements._type, elements._array->GetElement(elements._type, index), elements._format);
}

} // namespace

String*& GenericBaseArray::ToString(String*& out, const DataType* type, const FormatStatement* const* format) const
{
	const TypedElements elements{this, type, format};
	return JoinElementTexts(out, _count, &TypedElementText, &elements);
}

} // namespace tarvo
