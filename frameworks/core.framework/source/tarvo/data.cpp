/*
 * Implements a holder for one value of a runtime type: a type pointer and a box word that the
 * type's own operations construct, copy, move and destroy. A null type means empty, so the setters
 * store a new type only once its box is constructed, and a failed step leaves the holder empty.
 * Typed reads accept the equal type first and then the shared compatibility rules. The remaining
 * functions turn values and members into text and compare type descriptions level by level.
 */
#include "tarvo/data.h"

#include "tarvo/datatypedeclarations.h"
#include "tarvo/datatypelib.h"
#include "tarvo/entity.h"
#include "tarvo/memberlist.h"
#include "tarvo/objectbase.h"
#include "tarvo/formattobuffer.h"
#include "tarvo/system.h"
#include "tarvo/texterrors.h"
#include "tarvo/textresult.h"

TARVO_TRANSLATION_UNIT(tarvo::coreFrameworkModule)

namespace tarvo
{

namespace
{

Bool ObjectImplementsAll(const void* object, const void* const* interfaces)
{
	return ImplementsAllInterfaces(object, reinterpret_cast<const ObjectInterfaceDeclaration* const*>(interfaces));
}

// The object held at value (an object reference) implements every interface
// of the requested type's interface list.
Bool HeldObjectImplements(const void* value, const DataType* requested)
{
	const DataType* stripped = requested->Strip();
	const DataType* interfaceSet = stripped ? stripped->_underlying : nullptr;
	const void* object = *static_cast<const void* const*>(value);
	// A null reference matches no requested interface list, not even an empty one.
	if (!interfaceSet || !object)
		return false;
	return internal::implementsAllInterfaces(object, static_cast<const void* const*>(interfaceSet->_members));
}

// The rules after the equal-type test, shared by Data and DataPtr; bit 6
// pairs are accepted only for a DataPtr.
Bool IsCompatible(const DataType* stored, const DataType* requested, const void* value, Bool acceptInterfaceSets)
{
	// For two object references the interface test decides alone; its failure does not fall
	// through to the generic or indirect rules.
	if (stored->Has(VALUEKIND::OBJECT_REF) && requested->Has(VALUEKIND::OBJECT_REF))
		return HeldObjectImplements(value, requested);
	if (acceptInterfaceSets && stored->Has(VALUEKIND::OBJECT_INTERFACES) && requested->Has(VALUEKIND::OBJECT_INTERFACES))
		return HeldObjectImplements(value, requested);
	if (requested->Has(VALUEKIND::GENERIC))
		return true;
	return IndirectElementTypesMatch(stored, requested);
}

} // namespace

namespace internal
{
Bool (*implementsAllInterfaces)(const void* object, const void* const* interfaces) = &ObjectImplementsAll;
} // namespace internal

Data::Data(Data&& src) noexcept
{
	if (src._type)
	{
		src._type->_operations.BoxMoveConstruct(src._type, &_box, &src._box);
		_type = src._type;
		// The source becomes empty without BoxDestruct, because its box content now belongs to
		// this object.
		src._type = nullptr;
	}
}

void DestructDataRange(Data* first, Int n)
{
	// Destroys from the last element to the first, as C++ does for arrays; a count of zero or less
	// does nothing.
	for (Int i = n - 1; i >= 0; --i)
		first[i].Reset();
}

Data& Data::MoveAssign(Data& src)
{
	if (this == &src)
		return *this;
	// Equal types move into the existing box; otherwise the old value must go before the box word
	// is constructed anew.
	if (_type && _type == src._type)
		_type->_operations.BoxMoveFrom(_type, &_box, &src._box);
	else
	{
		Reset();
		if (src._type)
			src._type->_operations.BoxMoveConstruct(src._type, &_box, &src._box);
		_type = src._type;
	}
	src._type = nullptr;
	return *this;
}

void Data::DestroyValue()
{
	const DataType* type = _type;
	// Cleared before the destruction, so that code run by the value's destructor sees an empty
	// holder instead of a half-destroyed value.
	_type = nullptr;
	type->_operations.BoxDestruct(type, &_box);
}

ErrorMarker Data::Set(const DataType* type, const void* source)
{
	// A source that is itself a Data is unwrapped: its content is copied, so a Data never ends up
	// nested in another here.
	if (type && type->Has(VALUEKIND::DATA))
	{
		const Data& src = *static_cast<const Data*>(source);
		// The second test sends two empty holders this way too, so the copy further down always
		// has a type to call.
		if (src._type != _type || !_type)
		{
			Reset();
			if (!src._type)
				return nullptr;
			if (ErrorMarker error = src._type->_operations.BoxCopyConstruct(src._type, &_box, &src._box))
			{
				_box = nullptr;
				return error;
			}
			_type = src._type;
			return nullptr;
		}
		if (ErrorMarker error = _type->_operations.BoxCopyFrom(_type, &_box, &src._box))
		{
			// A failed copy may have changed part of the old value, so it is dropped rather than
			// kept.
			Reset();
			return error;
		}
		return nullptr;
	}
	// With an unchanged type the box is reused and only its value is overwritten; a null type just
	// empties the holder.
	if (type != _type)
	{
		Reset();
		if (!type)
			return nullptr;
		if (ErrorMarker error = type->_operations.BoxConstruct(type, &_box))
		{
			_box = nullptr;
			return error;
		}
		_type = type;
	}
	if (!type)
		return nullptr;
	if (ErrorMarker error = type->_operations.CopyFrom(type, GetValueAddress(), source, 1))
	{
		Reset();
		return error;
	}
	return nullptr;
}

ErrorMarker Data::SetConverted(const DataType* type, const ConstDataPtr& source, Int32 level)
{
	// The old value goes even when the type stays the same, so the source must not refer to this
	// holder's own value. The type must not be null.
	Reset();
	if (ErrorMarker error = type->_operations.BoxConstruct(type, &_box))
	{
		_box = nullptr;
		return error;
	}
	_type = type;
	if (ErrorMarker error = type->Convert(GetValueAddress(), source, level))
	{
		Reset();
		return error;
	}
	return nullptr;
}

void* Data::GetTypedPtr(const DataType* requested)
{
	if (!requested)
		return nullptr;
	// Comes before the empty test: a request for Data itself yields this holder even when it holds
	// nothing.
	if (requested->Has(VALUEKIND::DATA))
		return this;
	if (!_type)
		return nullptr;
	void* value = GetValueAddress();
	if (_type == requested || IsCompatible(_type, requested, value, false))
		return value;
	return nullptr;
}

void* DataPtr::GetTypedPtr(const DataType* requested) const
{
	// Unlike Data's version, this has no special case for a requested Data, and it admits
	// interface sets.
	if (!requested || !_type)
		return nullptr;
	if (_type == requested || IsCompatible(_type, requested, _value, true))
		return _value;
	return nullptr;
}

String*& Data::ToString(String*& out, const FormatStatement* const* format) const
{
	if (_type)
		if (const void* value = GetValueAddress())
			return _type->_operations.ToString(out, _type, value, format);
	return SetStringFromText(out, "nulldata");
}

void Data::TakeObject(const DataType* type, void* object, void (*release)(void* object))
{
	if (_type == type)
	{
		// The new object is stored before the old one is released, so the release function never
		// runs while the box still shows the old object. Passing the object already held releases
		// one reference to it.
		void* const old = _box;
		_box = object;
		if (old)
			release(old);
		return;
	}
	Reset();
	_box = object;
	_type = type;
}

ErrorMarker Data::SetSourceLocation(const SourceLocation* location)
{
	const DataType* type = GetDeclaredType(sourceLocationDataType);
	if (!type)
	{
		Reset();
		return CreateTextError(TEXTERROR::ILLEGAL_ARGUMENT, TARVO_SOURCE_LOCATION, nullptr);
	}
	// A holder that already has this type keeps its block and is overwritten in place, without
	// allocating.
	if (_type != type)
	{
		Reset();
		void* block = systemMethodTable.Alloc(Int(sizeof(SourceLocation)), TARVO_SOURCE_LOCATION);
		if (!block)
			return CreateTextError(TEXTERROR::OUT_OF_MEMORY, TARVO_SOURCE_LOCATION, nullptr);
		_box = block;
		_type = type;
	}
	*static_cast<SourceLocation*>(_box) = *location;
	return nullptr;
}

Int FormatMemberText(char* buffer, Int size, const Member& member)
{
	if (!member._type)
		return FormatToBuffer(buffer, size, "null");
	// A member with type text "Int" and name "count" gives "Int count"; without a name only "Int"
	// remains.
	if (member._name.IsEmpty())
		return FormatToBuffer(buffer, size, "%s", GetTypeText(member._type));
	return FormatToBuffer(buffer, size, "%s %s", GetTypeText(member._type), member._name.GetCString());
}

String*& Member::ToString(String*& out, const FormatStatement* const* /*format*/) const
{
	char text[MEMBER_TEXT_CAPACITY];
	FormatMemberText(text, MEMBER_TEXT_CAPACITY, *this);
	return SetStringFromText(out, text);
}

Bool DataTypesMatch(const DataType* a, const DataType* b)
{
	if (!b)
		return false;
	// Walks both types down in step. Each level must either be the same stripped type, which ends
	// the walk with a match, or share a flag of the mask to go one level deeper. Running out of
	// levels on either side is a mismatch, so two null types do not match.
	while (a)
	{
		a = a->Strip();
		b = b->Strip();
		if (!a || !b)
			return false;
		if (a == b)
			return true;
		if ((a->_flags & b->_flags & VALUEKIND::TYPE_MATCH_MASK) == 0)
			return false;
		a = a->_underlying;
		b = b->_underlying;
		if (!b)
			return false;
	}
	return false;
}

Bool IndirectElementTypesMatch(const DataType* a, const DataType* b)
{
	if (!a->Has(VALUEKIND::INDIRECT) || !b->Has(VALUEKIND::INDIRECT))
		return false;
	const DataType* ea = a->Strip();
	const DataType* eb = b->Strip();
	ea = ea && ea->_underlying ? ea->_underlying->Strip() : nullptr;
	eb = eb && eb->_underlying ? eb->_underlying->Strip() : nullptr;
	// Two indirect types that both lack an element type compare as null with null and therefore
	// match.
	return ea == eb || (ea && eb && IsSimilarType(ea, eb, 0));
}

Bool IsSimilarType(const DataType* a, const DataType* b, Int32 mode)
{
	return dataTypeLibTable.IsSimilar(a, b, mode);
}

} // namespace tarvo
