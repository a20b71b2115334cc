// The six result combiners: data-less components implementing
// "tarvo.CombinerInterface#1" that decide what a notification returns and
// whether it goes on after each observer.
#include "implementation/kernelcomponents.h"
#include "implementation/kernelmodule.h"
#include "implementation/observables/observable_impl.h"
#include "tarvo/datatypedeclarations.h"
#include "tarvo/errorcreators.h"
#include "tarvo/errorlocation.h"
#include "tarvo/objectdefinition.h"
#include "tarvo/baseref.h"

TARVO_TRANSLATION_UNIT(tarvo::kernelModule)

namespace tarvo
{

namespace
{

// AddError (by reference) of "tarvo.AggregatedErrorInterface#1": false when
// the list cannot grow, or when the error does not implement the interface.
Bool AddToAggregate(ErrorInterface* aggregate, ErrorInterface* const& error)
{
	using AddErrorMethod = Bool (*)(void* self, ErrorInterface* const& error);
	return CallObjectFunction<AddErrorMethod, Bool>(aggregate, aggregatedErrorInterfaceDeclaration, 0, false, error);
}

constexpr SourceLocation TYPE_LOCATION{"observable_impl", 1320, nullptr};
constexpr SourceLocation AGGREGATE_LOCATION{"observable_impl", 1410, nullptr};

ErrorMarker InitEmpty(void*, DataResult& combined)
{
	combined._error = nullptr;
	combined._value.Reset();
	return nullptr;
}

template <typename T>
void SetTyped(Data& value, ObjectDeclaration& declaration, T initial)
{
	if (const DataType* type = GetDeclaredType(declaration))
		// A number is held in place: setting it cannot fail.
		static_cast<void>(value.Set(type, &initial));
	else
		value.Reset();
}

ErrorMarker InitFalse(void*, DataResult& combined)
{
	combined._error = nullptr;
	SetTyped<Bool>(combined._value, boolDataType, false);
	return nullptr;
}

ErrorMarker InitTrue(void*, DataResult& combined)
{
	combined._error = nullptr;
	SetTyped<Bool>(combined._value, boolDataType, true);
	return nullptr;
}

ErrorMarker InitZeroFlags(void*, DataResult& combined)
{
	combined._error = nullptr;
	SetTyped<UInt32>(combined._value, uint32DataType, 0);
	return nullptr;
}

Result<Bool> RunAll(void*, DataResult& combined, DataResult& result)
{
	combined._error = result._error;
	combined._value = static_cast<Data&&>(result._value);
	return {nullptr, true};
}

// The checks every Bool and flags combiner starts with; on success `mine`
// and `theirs` point at the two values.
template <typename T>
ErrorMarker CheckTyped(DataResult& combined, DataResult& result, ObjectDeclaration& declaration, Bool checkCombined, const T*& mine,
	const T*& theirs)
{
	if (combined._error)
		return combined._error;
	const DataType* type = GetDeclaredType(declaration);
	mine = static_cast<const T*>(combined._value.GetTypedPtr(type));
	if (checkCombined && (!type || !mine))
		return CreateErrorAtLocation(&TYPE_LOCATION, ERRORKIND::ILLEGAL_STATE);
	if (result._error)
		return result._error;
	theirs = static_cast<const T*>(result._value.GetTypedPtr(type));
	if (!type || !theirs)
		return CreateErrorAtLocation(&TYPE_LOCATION, ERRORKIND::ILLEGAL_STATE);
	return nullptr;
}

template <typename T>
ErrorMarker StoreTyped(DataResult& combined, ObjectDeclaration& declaration, T value)
{
	const DataType* type = GetDeclaredType(declaration);
	if (!type)
		return CreateErrorAtLocation(&TYPE_LOCATION, ERRORKIND::ILLEGAL_ARGUMENT);
	return combined._value.Set(type, &value);
}

Result<Bool> BoolOr(void*, DataResult& combined, DataResult& result)
{
	const Bool* mine = nullptr;
	const Bool* theirs = nullptr;
	if (ErrorMarker error = CheckTyped(combined, result, boolDataType, true, mine, theirs))
		return {error, false};
	if (ErrorMarker error = StoreTyped<Bool>(combined, boolDataType, *mine || *theirs))
		return {error, false};
	return {nullptr, true};
}

// Until-false and until-true: the combined result becomes the observer's.
template <Bool GO_ON_WHILE>
Result<Bool> BoolUntil(void*, DataResult& combined, DataResult& result)
{
	const Bool* mine = nullptr;
	const Bool* theirs = nullptr;
	if (ErrorMarker error = CheckTyped(combined, result, boolDataType, false, mine, theirs))
		return {error, false};
	const Bool value = *theirs;
	combined._value = static_cast<Data&&>(result._value);
	return {nullptr, value == GO_ON_WHILE};
}

Result<Bool> FlagsOr(void*, DataResult& combined, DataResult& result)
{
	const UInt32* mine = nullptr;
	const UInt32* theirs = nullptr;
	if (ErrorMarker error = CheckTyped(combined, result, uint32DataType, true, mine, theirs))
		return {error, false};
	if (ErrorMarker error = StoreTyped<UInt32>(combined, uint32DataType, *mine | *theirs))
		return {error, false};
	return {nullptr, true};
}

// An aggregated error of the combined result to add to: its own when it holds
// one (a new reference), else a new one located here.
ErrorInterface* TakeAggregate(const DataResult& combined)
{
	ErrorInterface* aggregate = nullptr;
	if (combined._error && *combined._error && FindInterfaceBlock(*combined._error, aggregatedErrorInterfaceDeclaration))
		CopyReference(aggregate, *combined._error);
	else
		internal::CreateErrorWithFields(aggregate, aggregatedErrorClass, internal::SetLocationField(&AGGREGATE_LOCATION));
	return aggregate;
}

Result<Bool> AggregateErrors(void*, DataResult& combined, DataResult& result)
{
	if (!result._error)
		return {nullptr, true};
	ErrorInterface* aggregate = TakeAggregate(combined);
	ErrorInterface* writable = aggregate ? MakeObjectWritable(aggregate, false) : nullptr;
	if (!writable || !AddToAggregate(writable, *result._error))
	{
		// A failure must not read as success: the observer's error stands in
		// until an aggregate could be kept.
		if (aggregate)
			ReleaseObjectRef(aggregate);
		if (!combined._error)
			combined._error = result._error;
		return {nullptr, true};
	}
	combined._error = HandOverErrorMove(&aggregate);
	combined._value.Reset();
	return {nullptr, true};
}

const ObjectInterfaceDeclaration* const combinerInterfaces[] = {&combinerInterfaceDeclaration};

template <typename F>
MethodSlot Slot(F function)
{
	return reinterpret_cast<MethodSlot>(function);
}

struct CombinerDefinition
{
	const char* _id;
	// InitCombine, CombineResult.
	MethodSlot _methods[2];
};

const CombinerDefinition combinerDefinitions[6] = {
	{"tarvo.ObservableCombinerRunAllComponent", {Slot(&InitEmpty), Slot(&RunAll)}},
	{"tarvo.ObservableCombinerRunAllBoolOrComponent", {Slot(&InitFalse), Slot(&BoolOr)}},
	{"tarvo.ObservableCombinerRunAllBoolUntilFalse", {Slot(&InitTrue), Slot(&BoolUntil<true>)}},
	{"tarvo.ObservableCombinerRunAllBoolUntilTrue", {Slot(&InitFalse), Slot(&BoolUntil<false>)}},
	{"tarvo.ObservableCombinerRunAllEnumFlagsOrComponent", {Slot(&InitZeroFlags), Slot(&FlagsOr)}},
	{"tarvo.ObservableCombinerRunAllAggregateErrorsComponent", {Slot(&InitEmpty), Slot(&AggregateErrors)}},
};

const ComponentMethods combinerBlocks[6][1] = {
	{{&combinerInterfaceDeclaration, combinerDefinitions[0]._methods, 2}},
	{{&combinerInterfaceDeclaration, combinerDefinitions[1]._methods, 2}},
	{{&combinerInterfaceDeclaration, combinerDefinitions[2]._methods, 2}},
	{{&combinerInterfaceDeclaration, combinerDefinitions[3]._methods, 2}},
	{{&combinerInterfaceDeclaration, combinerDefinitions[4]._methods, 2}},
	{{&combinerInterfaceDeclaration, combinerDefinitions[5]._methods, 2}},
};

// The combiners are components only: the class their object definition
// builds is finalised empty and dropped, so it yields no class and no error.
ObjectStart StartCombinerDefinition(ObjectDefinition* definition)
{
	if (ClassImpl* empty = classInterfaceTable.Alloc(definition->_id, 0))
	{
		AddReference(empty);
		classInterfaceTable.FinalizeWithoutComponents(empty);
		ReleaseClassRef(empty);
	}
	return {nullptr, {}};
}

ObjectDefinition combinerObjectDefinitions[6]{};

} // namespace

ComponentDefinition combinerComponents[6]{};

namespace
{

const bool combinersRegistered = [] {
	for (Int i = 0; i < 6; ++i)
	{
		DefineKernelComponent(combinerComponents[i], combinerDefinitions[i]._id, &PRIVATE_TARVO_UNIT, {}, 0, 1, combinerInterfaces,
			combinerBlocks[i]);
		combinerObjectDefinitions[i]._start = &StartCombinerDefinition;
		DefineEntity(&combinerObjectDefinitions[i], EntityBase::KIND::OBJECT, Id(combinerDefinitions[i]._id), &PRIVATE_TARVO_UNIT,
			TARVO_UNIT_PATH, 0);
	}
	return true;
}();

} // namespace

} // namespace tarvo
