// Cryptographic keys ("tarvo.CryptoKeyInterface#1", tarvo/cryptclienttables.h):
// immutable counted records of a key type, a cipher block size, up to two key
// byte strings with their lengths in bits, a flag word and a delegate. Module
// libraries make them with cryptoKeyInterfaceTable.Alloc and hand them to the
// cipher conversions under "tarvo.cryptographyoptions.cryptokey".
#pragma once

#include "tarvo/baseref.h"
#include "tarvo/cryptclienttables.h"

namespace tarvo
{

inline void ReleaseCryptoKeyRef(CryptoKeyObject* key)
{
	ReleaseCountedBlock(key, cryptoKeyInterfaceTable.Free);
}

// One counted reference to a key.
using CryptoKey = CountedReference<CryptoKeyObject, &ReleaseCryptoKeyRef>;

} // namespace tarvo
