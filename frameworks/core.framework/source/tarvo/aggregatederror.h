// Aggregated errors: one error that stands for several, in the order they
// were added ("tarvo.AggregatedErrorInterface#1").
#pragma once

#include <type_traits>

#include "tarvo/errorbase.h"

namespace tarvo
{

// "tarvo.AggregatedErrorObject".
extern ObjectDeclaration& aggregatedErrorClass;

class AggregatedErrorInterface : public ErrorInterface
{
public:
	enum METHOD : Int
	{
		ADD_ERROR = 0,
		ADD_ERROR_MOVE = 1,
		GET_COUNT = 2,
		GET_ERROR = 3,
	};

	using AddErrorMethod = Bool (*)(void* self, ErrorInterface* const& error);
	using AddErrorMoveMethod = Bool (*)(void* self, ErrorInterface*& error);
	using GetCountMethod = Int (*)(void* self);
	using GetErrorMethod = ErrorInterface* const& (*)(void* self, Int index);

	// False when the list cannot grow (no error object is made for that).
	[[nodiscard]] Bool AddError(ErrorInterface* const& error);
	// The reference moves into the list (it becomes null) when true.
	[[nodiscard]] Bool AddError(ErrorInterface*&& error);
	// A reference to an error of a derived interface is copied, never moved
	// through the temporary its conversion makes.
	template <typename T>
		requires(std::is_base_of_v<ErrorInterface, T> && !std::is_same_v<T, ErrorInterface>)
	[[nodiscard]] Bool AddError(T* const& error)
	{
		ErrorInterface* const base = error;
		return AddError(base);
	}
	Int GetCount();
	// Null for an index outside the list.
	ErrorInterface* GetError(Int index);
};

// The error as an aggregated error, or null when it is none.
AggregatedErrorInterface* AsAggregatedError(ErrorInterface* error);

// out = a new, empty aggregated error of its own (the previous content is
// released); null when none can be made.
AggregatedErrorInterface*& CreateAggregatedError(AggregatedErrorInterface*& out);

} // namespace tarvo
