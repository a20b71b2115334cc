// The unit of the kernel's error kinds: thirteen classes built on
// "tarvo.ErrorObjectClass", each with its prototype; the aggregated kind
// among them keeps a list of errors.
#include <cstddef>

#include "implementation/errors/aggregatederror.h"
#include "implementation/objectmodel/classimpl.h"
#include "implementation/errors/errorkinddefinition.h"
#include "implementation/errors/errorkinds.h"
#include "implementation/kernelmodule.h"
#include "implementation/documents/serializedmembers.h"
#include "tarvo/coreobjectinterfaces.h"

TARVO_TRANSLATION_UNIT(tarvo::kernelModule)

namespace tarvo
{

namespace
{

// One row of the table below. The object id names the prototype; the component id serves the
// component and its class alike.
struct KindEntry
{
	const char* _objectId;
	const char* _componentId;
	// Filled from the front; unused places are null and end the list. The first entry matters
	// most, as `DefineErrorKind` holds the prototype under it: the nullptr kind is held as a
	// nullptr error, though it also offers the illegal-argument interface.
	const ObjectInterfaceDeclaration* _interfaces[3];
};

// In the order of registration.
const KindEntry KINDS[] = {
	{"tarvo.OutOfMemoryErrorObject", "net.tarvo.error.OutOfMemoryErrorImpl", {&outOfMemoryErrorInterfaceDeclaration}},
	{"tarvo.ThreadCancelledErrorObject", "net.tarvo.error.ThreadCancelledErrorImpl", {&threadCancelledErrorInterfaceDeclaration}},
	{"tarvo.NullptrErrorObject", "net.tarvo.error.NullptrErrorImpl",
		{&nullptrErrorInterfaceDeclaration, &illegalArgumentErrorInterfaceDeclaration}},
	{"tarvo.IllegalArgumentErrorObject", "net.tarvo.error.IllegalArgumentErrorImpl", {&illegalArgumentErrorInterfaceDeclaration}},
	{"tarvo.IllegalStateErrorObject", "net.tarvo.error.IllegalStateErrorImpl", {&illegalStateErrorInterfaceDeclaration}},
	{"tarvo.UnknownErrorObject", "net.tarvo.error.UnknownErrorImpl", {&unknownErrorInterfaceDeclaration}},
	{"tarvo.ShutdownErrorObject", "net.tarvo.error.ShutdownErrorImpl", {&shutdownErrorInterfaceDeclaration}},
	{"tarvo.UnexpectedErrorObject", "net.tarvo.error.UnexpectedErrorImpl", {&unexpectedErrorInterfaceDeclaration}},
	{"tarvo.FunctionNotImplementedErrorObject", "net.tarvo.error.FunctionNotImplementedErrorImpl",
		{&functionNotImplementedErrorInterfaceDeclaration}},
	{"tarvo.UnsupportedOperationErrorObject", "net.tarvo.error.UnsupportedOperationErrorImpl", {&unsupportedOperationErrorInterfaceDeclaration}},
	{"tarvo.UnsupportedArgumentErrorObject", "net.tarvo.error.UnsupportedArgumentErrorImpl", {&unsupportedArgumentErrorInterfaceDeclaration}},
	{"tarvo.ErrnoErrorObject", "net.tarvo.test.ErrnoErrorImpl", {&errnoErrorInterfaceDeclaration}},
	{"tarvo.AggregatedErrorObject", "net.tarvo.test.AggregatedErrorImpl", {&aggregatedErrorInterfaceDeclaration}},
};

constexpr Int KIND_COUNT = Int(std::size(KINDS));
// Zero-based positions in `KINDS`. A row inserted before them must move these numbers too, or the
// special methods and data would go to another kind.
constexpr Int ERRNO_KIND = 11;
constexpr Int AGGREGATED_KIND = 12;

// Erases the signature so that different methods fit one table; whoever calls through a slot must
// restore it.
template <typename F>
MethodSlot Slot(F function)
{
	return reinterpret_cast<MethodSlot>(function);
}

// Null marks a slot this kind does not override. The table ends after index 4, the place of
// `GetMessage`, and its length is passed along, so later slots need no nulls.
const MethodSlot errnoErrorMethods[] = {nullptr, nullptr, nullptr, nullptr, Slot(&ErrnoErrorImpl::GetMessage)};
const ComponentMethods errnoMethods[] = {{&errorInterfaceDeclaration, errnoErrorMethods, Int(std::size(errnoErrorMethods))}};

// Indices 2 and 4, as in the base component's table. Equality and hash are overridden together
// because both depend on the entries.
const MethodSlot aggregatedObjectMethods[] = {
	nullptr, nullptr, Slot(&AggregatedErrorImpl::IsEqual), nullptr, Slot(&AggregatedErrorImpl::GetHashCode)};
const MethodSlot aggregatedErrorMethods[] = {nullptr, nullptr, nullptr, nullptr, Slot(&AggregatedErrorImpl::GetMessage)};
// The kind's own interface, so no slot is left null; the order is the interface's.
const MethodSlot aggregatedListMethods[] = {Slot(&AggregatedErrorImpl::AddError), Slot(&AggregatedErrorImpl::AddErrorMove),
	Slot(&AggregatedErrorImpl::GetCount), Slot(&AggregatedErrorImpl::GetError)};
const ComponentMethods aggregatedMethods[] = {
	{&objectDeclaration, aggregatedObjectMethods, Int(std::size(aggregatedObjectMethods))},
	{&errorInterfaceDeclaration, aggregatedErrorMethods, Int(std::size(aggregatedErrorMethods))},
	{&aggregatedErrorInterfaceDeclaration, aggregatedListMethods, Int(std::size(aggregatedListMethods))},
};

ErrorSuperclass superclass{};
ErrorUnitReferences unitReferences{};
// Static and never moved: registration and `aggregatedErrorComponent` refer to elements in place.
ErrorKindDefinition kinds[KIND_COUNT]{};

Int InterfaceCount(const KindEntry& entry)
{
	Int count = 0;
	// The bound is tested first, so a row with all three places filled ends the loop without
	// reading past the array. The nullptr row gives 2, the aggregated row 1.
	while (count < Int(std::size(entry._interfaces)) && entry._interfaces[count])
		++count;
	return count;
}

// Its classes are filed under strong class references.
constinit EntityReference strongReferenceTypeReference{};

// The superclass is declared before the loop because each kind's class takes the address of that
// declaration.
const bool defined = [] {
	ReferenceObject(&strongReferenceTypeReference, &PRIVATE_TARVO_UNIT, "tarvo.ParametricTypes:StrongReference", "tarvo/parametric_type", false);
	ReferenceErrorUnitBases(unitReferences, &PRIVATE_TARVO_UNIT);
	DeclareErrorSuperclass(superclass, &PRIVATE_TARVO_UNIT);
	for (Int k = 0; k < KIND_COUNT; ++k)
	{
		ComponentDefinition& component = kinds[k]._component;
		component._interfaces = KINDS[k]._interfaces;
		component._interfaceCount = InterfaceCount(KINDS[k]);
		// Most kinds add no data to the superclass: their size stays zero from the initialisation,
		// and the alignment is set to 1, the smallest valid one.
		component._alignment = 1;
		// Differs from the plain kinds in its message only, so it needs no data and no callbacks.
		if (k == ERRNO_KIND)
		{
			component._methods = errnoMethods;
			component._methodBlockCount = Int(std::size(errnoMethods));
		}
		// The one kind with data of its own. Its list owns references and may point into the
		// object, so it needs its own construction, destruction and copy besides the size and
		// alignment, which replaces the 1 set above.
		if (k == AGGREGATED_KIND)
		{
			component._callbacks[COMPONENTCALLBACK::CONSTRUCT] = Slot(&AggregatedErrorImpl::Construct);
			component._callbacks[COMPONENTCALLBACK::DESTRUCT] = Slot(&AggregatedErrorImpl::Destruct);
			component._callbacks[COMPONENTCALLBACK::COPY] = Slot(&AggregatedErrorImpl::Copy);
			component._callbacks[DESCRIBE_CALLBACK] = Slot(&AggregatedErrorImpl::Describe);
			component._size = Int(sizeof(AggregatedErrorData));
			component._alignment = Int(alignof(AggregatedErrorData));
			component._methods = aggregatedMethods;
			component._methodBlockCount = Int(std::size(aggregatedMethods));
		}
		// Comes after both branches, since it registers the component as it stands and reads its
		// first interface.
		DefineErrorKind(kinds[k], KINDS[k]._objectId, KINDS[k]._componentId, superclass, &PRIVATE_TARVO_UNIT);
	}
	return true;
}();

} // namespace

// Bound to the registered element itself, not a copy, so a lookup by this component's address
// finds the aggregated kind's data.
ComponentDescriptor& aggregatedErrorComponent = kinds[AGGREGATED_KIND]._component;

namespace AggregatedErrorImpl
{

// A single row covers the whole list: the type is that of one entry, the flag marks the member as
// an array, and the adapter table supplies the operations on the list.
ErrorMarker Describe(void* stream)
{
	const MemberDeclaration members[] = {
		{"_errors", errorobject::ErrorReferenceType(), Int(offsetof(AggregatedErrorData, _errors)), &errorlist::adapterTable, MEMBER_ARRAY_FLAG},
	};
	return DescribeMembers(stream, members);
}

} // namespace AggregatedErrorImpl

} // namespace tarvo
