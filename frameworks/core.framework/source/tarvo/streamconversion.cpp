#include "tarvo/streamconversion.h"

namespace tarvo
{

namespace
{

const StreamConversionOperations& OperationsOfClassWord(const StreamConversion* conversion)
{
	return *static_cast<const StreamConversionOperations*>(GetConversionClass(conversion));
}

} // namespace

namespace internal
{
constinit StreamConversionOperationsOf streamConversionOperations = &OperationsOfClassWord;
constinit StreamConversion* utf8Decoding = nullptr;
constinit StreamConversion* utf8Encoding = nullptr;
} // namespace internal

} // namespace tarvo
