/*
 * Sets or clears both denormal bits of the calling thread's MXCSR together and keeps its other
 * bits as they were.
 */
#include "thread/flushdenormals.h"

#include <xmmintrin.h>

namespace tarvo
{

void SetFlushDenormalsToZero(Bool flag)
{
	constexpr unsigned int FLUSH_TO_ZERO = 0x8000;
	constexpr unsigned int DENORMALS_ARE_ZERO = 0x40;
	const unsigned int bits = FLUSH_TO_ZERO | DENORMALS_ARE_ZERO;
	const unsigned int csr = _mm_getcsr();
	_mm_setcsr(flag ? (csr | bits) : (csr & ~bits));
}

} // namespace tarvo
