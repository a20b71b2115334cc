// The types that the crypt framework's client tables name besides the core's.
#pragma once

namespace tarvo
{

// A key record ("tarvo.CryptoKeyInterface#1"), only ever seen through pointers.
class CryptoKeyObject;

} // namespace tarvo
