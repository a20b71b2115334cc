// The unit of the error kinds' components: the thirteen kinds of the kernel,
// the aggregated one among them.
#include <cstddef>

#include "implementation/aggregatederror.h"
#include "implementation/kernelmodule.h"
#include "implementation/serializedmembers.h"

TARVO_TRANSLATION_UNIT(tarvo::kernelModule)

namespace tarvo
{

constinit ComponentDescriptor aggregatedErrorComponent{};

namespace AggregatedErrorImpl
{

ErrorMarker Describe(void* stream)
{
	const MemberDescription members[] = {
		{"_errors", errorobject::ErrorReferenceType(), Int(offsetof(AggregatedErrorData, _errors)), &errorlist::operations, MEMBER_ARRAY_FLAG},
	};
	return DescribeMembers(stream, members);
}

} // namespace AggregatedErrorImpl

} // namespace tarvo
