// A small linear congruential generator for jitter and test data; not for
// anything that must be unpredictable.
#pragma once

#include "tarvo/apibase.h"

namespace tarvo
{

class SimpleRandom
{
public:
	static constexpr UInt32 MULTIPLIER = 69069;
	static constexpr UInt32 STATE_MASK = 0x7fffffff;
	// (2^31 - 1) * 2^-62: the largest state maps just below 1.0.
	static constexpr Float64 SCALE = 2147483647.0 / 4611686018427387904.0;

	void Seed(Int32 seed) { _state = Advance(UInt32(seed)); }

	// The next value in [0, 1).
	Float64 Next01()
	{
		_state = Advance(_state);
		return Float64(_state) * SCALE;
	}

	UInt32 GetState() const { return _state; }

private:
	static constexpr UInt32 Advance(UInt32 state) { return (state * MULTIPLIER + MULTIPLIER) & STATE_MASK; }

	UInt32 _state = 0;
};

} // namespace tarvo
