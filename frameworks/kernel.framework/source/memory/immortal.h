// Storage for an allocator that is never destroyed: exit handlers of other
// statics may still call it after every destructor has run.
#pragma once

namespace tarvo
{

template <typename T>
union Immortal
{
	T value;
	constexpr Immortal() : value() {}
	~Immortal() {}
};

} // namespace tarvo
