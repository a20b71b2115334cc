// The references a kernel unit registers for the interfaces and objects its
// code uses, so that the ordered initialisation starts those first.
#pragma once

#include <iterator>

#include "tarvo/entity.h"

namespace tarvo
{

struct UsedEntity
{
	Bool _interface;
	const char* _id;
	const char* _header;
};

// Unlinked references stay off the unit's list: they resolve on first use
// and do not order the unit's start.
template <size_t N>
Bool ReferenceUsedEntities(EntityReference (&references)[N], const UsedEntity (&used)[N], TranslationUnitEntity* unit, Bool unlinked = false)
{
	for (size_t i = 0; i < N; ++i)
	{
		if (used[i]._interface)
			ReferenceInterface(&references[i], used[i]._id, unit, used[i]._header, nullptr, unlinked);
		else
			ReferenceObject(&references[i], unit, used[i]._id, used[i]._header, unlinked);
	}
	return true;
}

// The entities most kernel units use, as one list each.
inline constexpr UsedEntity CORE_INTERFACES[] = {
	{true, "tarvo.System#1", "tarvo/system"},
	{true, "tarvo.DataTypeLib#1", "tarvo/datatypelib"},
	{true, "tarvo.ExtensionIteratorInterface#1", "tarvo/extensionbase"},
	{true, "tarvo.ExtensionPointInterface#1", "tarvo/extensionbase"},
	{true, "tarvo.StringInterface#1", "tarvo/string"},
	{true, "tarvo.CStringInterface#1", "tarvo/string"},
	{true, "tarvo.ClassInterface#1", "tarvo/objectbase"},
	{true, "tarvo.StackTrace#1", "tarvo/stacktrace"},
};

inline constexpr UsedEntity PARAMETRIC_TYPES[] = {
	{false, "tarvo.ParametricTypes:Const", "tarvo/parametric_type"},
	{false, "tarvo.ParametricTypes:Opaque", "tarvo/parametric_type"},
	{false, "tarvo.ParametricTypes:Pointer", "tarvo/parametric_type"},
	{false, "tarvo.ParametricTypes:LVReference", "tarvo/parametric_type"},
	{false, "tarvo.ParametricTypes:RVReference", "tarvo/parametric_type"},
	{false, "tarvo.ParametricTypes:UniqueReference", "tarvo/parametric_type"},
	{false, "tarvo.ParametricTypes:StrongReference", "tarvo/parametric_type"},
	{false, "tarvo.ParametricTypes:COWReference", "tarvo/parametric_type"},
	{false, "tarvo.ParametricTypes:ACOWReference", "tarvo/parametric_type"},
	{false, "tarvo.ParametricTypes:Block", "tarvo/parametric_type"},
	{false, "tarvo.ParametricTypes:StridedBlock", "tarvo/parametric_type"},
	{false, "tarvo.ParametricTypes:Result", "tarvo/parametric_type"},
	{false, "tarvo.ParametricTypes:BaseArray", "tarvo/parametric_type"},
};

// The fourteen framework error classes.
inline constexpr UsedEntity ERROR_CLASSES[] = {
	{false, "tarvo.OutOfMemoryErrorObject", "tarvo/errorbase"},
	{false, "tarvo.FunctionNotImplementedErrorObject", "tarvo/errorbase"},
	{false, "tarvo.UnsupportedOperationErrorObject", "tarvo/errorbase"},
	{false, "tarvo.ThreadCancelledErrorObject", "tarvo/errorbase"},
	{false, "tarvo.IllegalArgumentErrorObject", "tarvo/errorbase"},
	{false, "tarvo.UnsupportedArgumentErrorObject", "tarvo/errorbase"},
	{false, "tarvo.NullptrErrorObject", "tarvo/errorbase"},
	{false, "tarvo.IllegalStateErrorObject", "tarvo/errorbase"},
	{false, "tarvo.UnknownErrorObject", "tarvo/errorbase"},
	{false, "tarvo.ShutdownErrorObject", "tarvo/errorbase"},
	{false, "tarvo.UnexpectedErrorObject", "tarvo/errorbase"},
	{false, "tarvo.ErrnoErrorObject", "tarvo/errorbase"},
	{false, "tarvo.ErrorObjectClass", "tarvo/errorbase"},
	{false, "tarvo.AggregatedErrorObject", "tarvo/errorbase"},
};

// The built-in data types whose records are ready without the data-type
// library ("tarvo.DataTypes:tarvo.Member" needs its structure builder).
inline constexpr UsedEntity BUILTIN_DATA_TYPES[] = {
	{false, "tarvo.DataTypes:tarvo.Char", "tarvo/datatype"},
	{false, "tarvo.DataTypes:tarvo.UChar", "tarvo/datatype"},
	{false, "tarvo.DataTypes:tarvo.Int16", "tarvo/datatype"},
	{false, "tarvo.DataTypes:tarvo.UInt16", "tarvo/datatype"},
	{false, "tarvo.DataTypes:tarvo.Int32", "tarvo/datatype"},
	{false, "tarvo.DataTypes:tarvo.UInt32", "tarvo/datatype"},
	{false, "tarvo.DataTypes:tarvo.Int64", "tarvo/datatype"},
	{false, "tarvo.DataTypes:tarvo.UInt64", "tarvo/datatype"},
	{false, "tarvo.DataTypes:tarvo.Int", "tarvo/datatype"},
	{false, "tarvo.DataTypes:tarvo.UInt", "tarvo/datatype"},
	{false, "tarvo.DataTypes:tarvo.Utf16Char", "tarvo/datatype"},
	{false, "tarvo.DataTypes:tarvo.Utf32Char", "tarvo/datatype"},
	{false, "tarvo.DataTypes:tarvo.Float32", "tarvo/datatype"},
	{false, "tarvo.DataTypes:tarvo.Float64", "tarvo/datatype"},
	{false, "tarvo.DataTypes:tarvo.Float", "tarvo/datatype"},
	{false, "tarvo.DataTypes:tarvo.Bool", "tarvo/datatype"},
	{false, "tarvo.DataTypes:tarvo.Id", "tarvo/datatype"},
	{false, "tarvo.DataTypes:tarvo.InternedId", "tarvo/datatype"},
	{false, "tarvo.DataTypes:tarvo.Data", "tarvo/datatype"},
	{false, "tarvo.DataTypes:tarvo.UnitType", "tarvo/datatype"},
	{false, "tarvo.DataTypes:tarvo.SourceLocation", "tarvo/datatype"},
	{false, "tarvo.DataTypes:tarvo.DelegateBase", "tarvo/datatype"},
	{false, "tarvo.DataTypes:tarvo.ConstDataPtr", "tarvo/datatype"},
	{false, "tarvo.DataTypes:tarvo.DataPtr", "tarvo/datatype"},
	{false, "tarvo.DataTypes:tarvo.MoveDataPtr", "tarvo/datatype"},
	{false, "tarvo.DataTypes:tarvo.ForwardingDataPtr", "tarvo/datatype"},
};

// The array factory and the parametric type of its arrays ("tarvo/array").
inline constexpr UsedEntity ARRAY_FACTORY[] = {
	{true, "tarvo.ArrayFactory#1", "tarvo/array"},
	{false, "tarvo.ParametricTypes:Array", "tarvo/parametric_type"},
};

// What the thread and data-serialize headers declare. Units that include them
// without calling into them keep these references unlinked.
inline constexpr UsedEntity THREAD_AND_SERIALIZE_DECLARATIONS[] = {
	{false, "tarvo.JobErrorObject", "tarvo/threadservices"},
	{true, "tarvo.ThreadServices#1", "tarvo/threadservices"},
	{false, "tarvo.DataTypes:tarvo.TimeValue", "tarvo/timevalue"},
	{true, "tarvo.JobQueueInterface#1", "tarvo/jobqueue"},
	{false, "tarvo.DataTypes:tarvo.ThreadRef", "tarvo/thread"},
	{false, "tarvo.DataTypes:tarvo.IDENT_VOID", "tarvo/dataserialize"},
	{false, "tarvo.DataSerializeBaseClass", "tarvo/dataserialize"},
	{false, "tarvo.DataSerializeReaderClass", "tarvo/dataserialize"},
	{false, "tarvo.DataSerializeWriterClass", "tarvo/dataserialize"},
};

// A unit's references to all four lists above, for the units that use the
// core and the kernel as a whole.
struct CommonEntityReferences
{
	EntityReference coreInterfaces[std::size(CORE_INTERFACES)]{};
	EntityReference errorClasses[std::size(ERROR_CLASSES)]{};
	EntityReference parametricTypes[std::size(PARAMETRIC_TYPES)]{};
	EntityReference dataTypes[std::size(BUILTIN_DATA_TYPES)]{};
};

inline Bool ReferenceCommonEntities(CommonEntityReferences& references, TranslationUnitEntity* unit)
{
	return ReferenceUsedEntities(references.coreInterfaces, CORE_INTERFACES, unit) &&
		ReferenceUsedEntities(references.errorClasses, ERROR_CLASSES, unit) &&
		ReferenceUsedEntities(references.parametricTypes, PARAMETRIC_TYPES, unit) &&
		ReferenceUsedEntities(references.dataTypes, BUILTIN_DATA_TYPES, unit);
}

// The references of a unit that implements one service interface: the
// interface, and the registry its reference type is entered in when it
// starts, so that the registry's unit group starts before.
struct ServiceEntityReferences
{
	EntityReference service{};
	EntityReference registry{};
};

inline void ReferenceServiceEntities(ServiceEntityReferences& references, const char* id, const char* header, TranslationUnitEntity* unit)
{
	ReferenceInterface(&references.service, id, unit, header, nullptr, false);
	ReferenceInterface(&references.registry, "tarvo.ExtensionPointInterface#1", unit, "tarvo/extensionbase", nullptr, false);
}

} // namespace tarvo
