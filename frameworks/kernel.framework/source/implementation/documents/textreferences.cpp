// How the JSON and XML writer writes references: objects with one owner in
// place, shared and weakly referenced ones under an index, the class or
// type element, the object substitution and the delayed sections.
#include "implementation/datatypes/derivedtypes.h"
#include "implementation/documents/datawriter_json_impl.h"
#include "implementation/documents/referencetargets.h"
#include "implementation/errors/kernelerrors.h"
#include "implementation/kernelmodule.h"
#include "implementation/objectmodel/atformat.h"
#include "implementation/objectmodel/classimpl.h"

// Writes what a reference leads to: nothing for null, an index alone for a back reference,
// otherwise the class or type followed by the members or a delayed mark. WriteReference works
// between braces its caller has placed and lets StepReference decide the form. Objects put off are
// queued with a copy of the current path, and WriteDelayedSections later gives each a section of
// its own. It resets the shared path and depth, so it must not run while another value is still
// being written.
TARVO_TRANSLATION_UNIT(tarvo::kernelModule)

namespace tarvo
{

namespace
{

ErrorMarker OutOfMemory()
{
	return kernelErrors._create(KERNELERROR::OUT_OF_MEMORY, TARVO_SOURCE_LOCATION, nullptr);
}

} // namespace

ErrorMarker TextWriter::QueueDelayed(MemberDescription* description, const void* object, Bool single, const Char* where)
{
	if (single)
		if (const ErrorMarker error = MarkDelayedSingle(_delayedSingles, object, where))
			return error;
	// The start is taken before the copy below, so it is where this path begins in the shared
	// array: with 5 entries there and a path of 3, the item gets start 5 and count 3.
	const DelayedItem item{description, object, where, _delayedPaths.GetCount(), _path.GetCount()};
	if (_delayedPaths.AppendCopies(_path.GetFirst(), _path.GetCount()) || !_delayedItems.Append(item))
		return OutOfMemory();
	return nullptr;
}

ErrorMarker TextWriter::WriteReference(const MemberEntry& entry, const void* value)
{
	const Result<ReferenceStep> step = StepReference(*this, entry, value, _noReferences);
	if (step._error)
		return step._error;
	const void* object = step._value._object;
	// WriteTyped has already opened the braces, so null comes out as an empty pair.
	if (!object)
		return nullptr;
	const DataType* type = entry._type;
	const Bool isObject = type->Has(VALUEKIND::OBJECT_REF);
	const UInt8 state = step._value._code;
	const Bool single = step._value._single;
	if (step._value._indexed)
	{
		_value.Clear();
		if (!_value.AppendDecimal(step._value._index, false))
			return OutOfMemory();
		if (const ErrorMarker error = WriteElement("referenceIndex", ElementValue{_value.GetFirst(), _value.GetCount(), false}))
			return error;
		if (state == REFERENCEKIND::BACK)
			return nullptr;
	}
	MemberDescription* description = entry._description;
	const Char* where;
	if (isObject)
	{
		ClassImpl* cls = GetMTable(object)->_class;
		// An object is described by its actual class, which replaces the description of the
		// member's declared type.
		const Result<MemberDescription*> found = FindDescription({nullptr, cls});
		if (found._error)
			return found._error;
		description = found._value;
		where = IdText(classInterfaceTable.GetId(cls));
		_scratch.Clear();
		if (!_scratch.AppendUtf8(where, classInterfaceTable.GetId(cls).GetLength()))
			return OutOfMemory();
		if (const ErrorMarker error = WriteElement("referenceClassType", ElementValue{_scratch.GetFirst(), _scratch.GetCount(), true}))
			return error;
		if (!description->_described)
		{
			if (const ErrorMarker error = DescribeObjectClass(*description, cls, static_cast<DataSerializer*>(_self), _state._desc))
				return error;
			if (const ErrorMarker error = DescribeMemberTypes(*description))
				return error;
		}
	}
	else
	{
		// A loop is named by the type of the value it runs through.
		const DataType* target = GetTargetType(type);
		where = IdText((target ? target : type)->GetId());
		if (const ErrorMarker error = WriteTypeElement("referenceDataType", type))
			return error;
	}
	if (state == REFERENCEKIND::HERE || state == REFERENCEKIND::SHARED)
		return WriteInPlace(*description, object, where);
	if (const ErrorMarker error = WriteElement("delayed", "true"))
		return error;
	return QueueDelayed(description, object, single, where);
}

ErrorMarker TextWriter::WriteDelayedSections()
{
	// The count is read anew each round, so sections queued while writing one are written too.
	while (_nextDelayed < _delayedItems.GetCount())
	{
		// Writing may append items and move the array: take a copy. The
		// section goes on from the path that led to its object.
		const DelayedItem item = _delayedItems[_nextDelayed++];
		// With the ancestors back on the path, EnterPath still finds a cycle that runs through a
		// delayed object.
		static_cast<void>(_path.Resize(0));
		if (_path.AppendCopies(_delayedPaths.GetFirst() + item._pathStart, item._pathCount))
			return OutOfMemory();
		// Depth likewise restarts at the number of ancestors, not where the previous section left
		// it.
		_depth = item._pathCount;
		NestingGuard guard(_depth);
		if (const ErrorMarker error = guard.Enter("delayed"))
			return error;
		if (const ErrorMarker error = WriteElement("delayed", "{"))
			return error;
		if (const ErrorMarker error = WriteInPlace(*item._description, item._object, item._where))
			return error;
		if (const ErrorMarker error = WriteElement(nullptr, "}"))
			return error;
	}
	static_cast<void>(_path.Resize(0));
	return nullptr;
}

} // namespace tarvo
