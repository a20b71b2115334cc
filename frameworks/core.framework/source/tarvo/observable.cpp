/*
 * Forwards execution and notification through the object's method table, checks arguments for
 * invokers and creates observables. Outcomes travel in a DataResult whose value is emptied
 * whenever an error is set here, so no stale value accompanies it.
 */
#include "tarvo/observable.h"

#include "tarvo/baseref.h"

namespace tarvo
{

namespace
{

constexpr SourceLocation ARGUMENT_TYPE_LOCATION{"observable", 118, nullptr};

// The object's class does not implement the interface called.
void SetMissingInterface(DataResult& result)
{
	result._error = PrivateGetNullReturnError(0);
	result._value.Reset();
}

} // namespace

Bool CheckInvokerArguments(DataResult& result, const NotifyArguments& arguments, const DataType* const* types, Int count)
{
	// The count is compared first and stops the loop when it differs: with 2 arguments for 3
	// types, no element is read.
	Bool fits = arguments._count == count;
	for (Int i = 0; fits && i < count; ++i)
		fits = DataTypesMatch(arguments._values[i]._type, types[i]);
	if (!fits)
	{
		result._value.Reset();
		result._error = CreateErrorAtLocation(&ARGUMENT_TYPE_LOCATION, ERRORKIND::ILLEGAL_STATE);
	}
	return fits;
}

void FunctionBaseObject::Execute(DataResult& result, const NotifyArguments& arguments)
{
	if (!CallObjectMethod<ExecuteMethod>(this, functionBaseInterfaceDeclaration, EXECUTE, result, arguments))
		SetMissingInterface(result);
}

void ObservableObject::Notify(DataResult& result, const NotifyArguments& arguments)
{
	if (!CallObjectMethod<NotifyMethod>(this, observableBaseInterfaceDeclaration, NOTIFY, result, arguments))
		SetMissingInterface(result);
}

Result<ObservableObject*> CreateObservable(ObjectDeclaration& combiner)
{
	// The combiner selects the class, so observables with different combiners get different
	// classes under the same name. The class is borrowed and is not released here.
	ClassImpl* observableClassRecord = CreateObservableClass(Id(OBSERVABLE_CLASS_ID), GetDeclaredClass(observableClass), GetDeclaredComponent(combiner));
	if (!observableClassRecord)
		return {PrivateGetNullReturnError(0), nullptr};
	Result<void*> created{nullptr, nullptr};
	classInterfaceTable.Create(created, observableClassRecord);
	return {created._error, static_cast<ObservableObject*>(created._value)};
}

} // namespace tarvo
