// How the binary reader reads references: null, in place, shared by number,
// delayed to the end of the document and weak, with the objects of the
// classes the document names, checked against what the reference asks for
// before any object of them is made.
#include <cstdio>
#include <cstring>
#include <new>

#include "implementation/datatypes/derivedtypes.h"
#include "implementation/documents/binaryreader.h"
#include "implementation/errors/kernelerrors.h"
#include "implementation/kernelmodule.h"
#include "implementation/objectmodel/classimpl.h"
#include "tarvo/debugoutput.h"
#include "tarvo/objectbase.h"
#include "tarvo/weakrefservices.h"

TARVO_TRANSLATION_UNIT(tarvo::kernelModule)

namespace tarvo
{

namespace
{

constexpr UInt8 REFERENCE_KIND_COUNT = 7;

ErrorMarker IllegalState(const char* message)
{
	return MakeKernelError(KERNELERROR::ILLEGAL_STATE, TARVO_SOURCE_LOCATION, message, {});
}

ErrorMarker OutOfMemory()
{
	return kernelErrors._create(KERNELERROR::OUT_OF_MEMORY, TARVO_SOURCE_LOCATION, nullptr);
}

Bool IsNumbered(UInt8 kind)
{
	return kind == REFERENCEKIND::BACK || kind == REFERENCEKIND::SHARED || kind == REFERENCEKIND::SHARED_DELAYED ||
		kind == REFERENCEKIND::BACK_OTHER;
}

Bool IsBack(UInt8 kind)
{
	return kind == REFERENCEKIND::BACK || kind == REFERENCEKIND::BACK_OTHER;
}

} // namespace

Result<FileTypeEntry*> BinaryReader::ReadClass(const DataType* type, void*& object)
{
	object = nullptr;
	UInt16 index = 0;
	if (const ErrorMarker error = Read(index))
		return {error, nullptr};
	FileTypeEntry* entry = index < _types.GetCount() ? _types[index] : nullptr;
	if (!entry || !entry->_classified._type)
	{
		// A new class: its id and, for a known class, the description of its components.
		const Result<FileTypeEntry*> named = ReadTypeName(index, false);
		if (named._error)
			return named;
		entry = named._value;
		entry->_class = FindRegisteredClass(entry->_id);
		SetMemberDataType(entry->_classified, type);
		if (entry->_class)
		{
			if (!ClassFitsReference(entry->_class, type))
				return {IllegalState("Datatype doesn't match file content"), nullptr};
			if (const ErrorMarker error =
					DescribeObjectClass(entry->_description, entry->_class, static_cast<DataSerializer*>(_self), _state._desc))
			{
				ReportStop("Assertion failed: _desc == nullptr", __LINE__, __FILE__);
				return {error, nullptr};
			}
		}
		if (const ErrorMarker error = ReadMemberTable(*entry))
			return {error, nullptr};
	}
	if (!entry->_class)
		return {nullptr, entry};
	// A class met before through another reference type is checked again.
	if (!ClassFitsReference(entry->_class, type))
		return {IllegalState("Datatype doesn't match file content"), nullptr};
	const Result<void*> made = NewObjectOf(entry->_class);
	if (made._error)
		return {made._error, nullptr};
	object = made._value;
	return {nullptr, entry};
}

ErrorMarker BinaryReader::ReadReference(void* target, const DataType* type, FileTypeEntry& entry, Bool weak)
{
	UInt8 kind = 0;
	if (const ErrorMarker error = Read(kind))
		return error;
	if (kind >= REFERENCE_KIND_COUNT)
		return IllegalState("Illegal reference type");
	if (!_skip)
	{
		if (weak)
			WeakRefServices::Reset(static_cast<WeakRefSlot*>(target));
		else
		{
			type->_operations.Destruct(type, target, 1);
			memset(target, 0, sizeof(void*));
		}
	}
	if (kind == REFERENCEKIND::NONE)
		return nullptr;
	UInt32 number = 0;
	if (IsNumbered(kind))
		if (const ErrorMarker error = Read(number))
			return error;
	const Bool outer = _skip;
	const Bool isObject = type->Has(VALUEKIND::OBJECT_REF);
	FileTypeEntry* contents = &entry;
	void* made = nullptr;
	if (!IsBack(kind) && isObject)
	{
		const Result<FileTypeEntry*> cls = ReadClass(type, made);
		if (cls._error)
			return cls._error;
		contents = cls._value;
		// An unknown class: its members are read and dropped.
		if (!made)
			_skip = true;
	}
	void* object = nullptr;
	const Result<Bool> handled = isObject && !made && !IsBack(kind)
		? Result<Bool>{nullptr, false}
		: _references.Translate(kind, number, _skip, type->_flags, weak, target, object, type, made);
	// The target and the table hold what they keep; the creation's reference goes.
	const auto release = [&] {
		if (made)
			ReleaseObjectRef(made);
	};
	if (handled._error || handled._value)
	{
		_skip = outer;
		release();
		return handled._error;
	}
	ErrorMarker error = nullptr;
	if (kind == REFERENCEKIND::DELAYED || kind == REFERENCEKIND::SHARED_DELAYED)
	{
		if (!_delayed.Append(Delayed{contents, _skip, object}))
			error = OutOfMemory();
	}
	else
		error = ReadMembers(object ? object : _scratch, *contents);
	const Bool skipped = _skip;
	_skip = outer;
	if (!error && !outer && !skipped && made && _state.HasSubstitution())
	{
		// The substitute is lent; the reference table takes its own hold.
		const Result<void*> replaced = _state.Substitute(made);
		error = replaced._error;
		if (!error && replaced._value && replaced._value != made)
			error = _references.Substitute(kind, number, type, target, replaced._value);
	}
	release();
	return error;
}

ErrorMarker BinaryReader::ReadDelayedObjects()
{
	// Objects read here may delay more; they join the end of the list.
	for (Int i = 0; i < _delayed.GetCount(); ++i)
	{
		const Delayed delayed = _delayed[i];
		_skip = delayed._skip;
		const ErrorMarker error = ReadMembers(delayed._object ? delayed._object : _scratch, *delayed._entry);
		_skip = false;
		if (error)
			return error;
	}
	_delayed.Free();
	return nullptr;
}

} // namespace tarvo
