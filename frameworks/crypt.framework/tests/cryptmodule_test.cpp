// What the crypt framework's units leave in the program's module list after
// static initialisation: the module with its dependency and units, the
// conversion, option and archive ids in their order, the cipher conversions'
// object interface and the three client bindings.
#include <gtest/gtest.h>

#include <cstring>
#include <set>
#include <string>
#include <vector>

#include "tarvo/cryptdeclarationtable.h"
#include "tarvo/cryptframeworkmodule.h"
#include "tarvo/cryptobjectinterfaces.h"
#include "tarvo/cryptography_key.h"

namespace tarvo
{
namespace
{

// The module's declarations of one kind, in the order the units made them
// (the list holds the latest first).
std::vector<const EntityBase*> Declarations(EntityBase::KIND kind)
{
	// Matches go in at the front, which turns the list around: entities linked as C, B, A come out
	// as A, B, C.
	std::vector<const EntityBase*> found;
	for (const EntityBase* entity = cryptFrameworkModule._declarationsHead; entity; entity = entity->_next)
		if (entity->_kind == kind)
			found.insert(found.begin(), entity);
	return found;
}

std::vector<std::string> Ids(const std::vector<const EntityBase*>& entities)
{
	std::vector<std::string> ids;
	for (const EntityBase* entity : entities)
		ids.emplace_back(entity->GetId().GetCString());
	return ids;
}

TEST(CryptModuleTest, RegistersTheModuleWithItsUnitsAndTheCoreDependency)
{
	EXPECT_EQ(cryptFrameworkModule.GetId(), Id("net.tarvo.crypt.framework"));
	EXPECT_EQ(cryptFrameworkModule._kind, EntityBase::KIND::MODULE);
	EXPECT_TRUE(cryptFrameworkModule.GetFlags() & EntityBase::FLAGS::FRAMEWORK_MODULE);
	const ModuleDependencies dependencies = cryptFrameworkModule.GetDependencies();
	// Stops the test here if the count is wrong, since the next line reads the first id.
	ASSERT_EQ(dependencies._count, 1);
	EXPECT_EQ(dependencies._ids[0], Id("net.tarvo.core.framework"));

	// Counts through the whole list instead of stopping at the first hit, so a module linked in
	// twice gives 2 and fails.
	Int listed = 0;
	for (ModuleEntity* module = g_privateModules; module; module = module->_nextModule)
		listed += module->GetId() == Id("net.tarvo.crypt.framework");
	EXPECT_EQ(listed, 1);

	// C++ does not fix the order in which separate units are initialised, so the names are
	// compared without order. A multiset keeps duplicates: the four units named "register" would
	// shrink to one in a plain set.
	std::multiset<std::string> units;
	for (const EntityBase* unit = cryptFrameworkModule._unitsHead; unit; unit = unit->_next)
	{
		units.insert(unit->GetId().GetCString());
		// The cast relies on the units list holding unit records; each one must point back to the
		// module whose list it is in.
		EXPECT_EQ(static_cast<const TranslationUnitEntity*>(unit)->GetModule(), &cryptFrameworkModule);
	}
	EXPECT_EQ(units, (std::multiset<std::string>{"cryptography_hash", "cryptography_key", "register", "register", "register", "register"}));
	// The owner is the unit that defined the module. It is dereferenced below, hence the assertion
	// that ends the test on null.
	ASSERT_NE(cryptFrameworkModule._owner, nullptr);
	EXPECT_EQ(cryptFrameworkModule._owner->GetId(), Id("register"));
	EXPECT_TRUE(cryptFrameworkModule._owner->GetFlags() & EntityBase::FLAGS::GENERATED_UNIT);
}

TEST(CryptModuleTest, DeclaresTheConversionAndArchiveIdsInOrder)
{
	const std::vector<std::string> expected = {"tarvo.StreamConversions:hash.md5", "tarvo.StreamConversions:hash.sha1",
		"tarvo.StreamConversions:hash.sha256", "tarvo.StreamConversions:hash.sha512", "tarvo.StreamConversions:hash.crc32c",
		"tarvo.StreamConversions:hash.crc32zip", "tarvo.StreamConversions:hash.hmac", "tarvo.StreamConversions:zip.enc",
		"tarvo.StreamConversions:zip.dec", "tarvo.StreamConversions:gzip.enc", "tarvo.StreamConversions:gzip.dec",
		"tarvo.StreamConversions:rle.enc", "tarvo.StreamConversions:rle.dec", "tarvo.StreamConversions:lz4.enc", "tarvo.StreamConversions:lz4.dec",
		"tarvo.StreamConversions:lvx9.enc", "tarvo.StreamConversions:lvx9.dec", "tarvo.StreamConversions:aes.enc", "tarvo.StreamConversions:aes.dec",
		"tarvo.StreamConversions:blowfish.enc", "tarvo.StreamConversions:blowfish.dec", "tarvo.StreamConversions:blowfish_legacy.enc",
		"tarvo.StreamConversions:blowfish_legacy.dec", "tarvo.StreamConversions:blowfish_legacy.enc_dec", "tarvo.FileFormats:zipArchive",
		"tarvo.FileFormats:gzipArchive", "tarvo.FileFormatHandlers:zipDirectoryBrowser", "tarvo.FileFormatHandlers:gzipDirectoryBrowser",
		"tarvo.FileFormatHandlers:zipArchiveHandler"};
	// Compared as a vector, so a changed order fails just as a lost or added id does.
	const std::vector<const EntityBase*> objects = Declarations(EntityBase::KIND::OBJECT);
	EXPECT_EQ(Ids(objects), expected);
	// A null value shows that the ids are declared here while nothing in this program has defined
	// them yet.
	for (const EntityBase* entity : objects)
		EXPECT_EQ(static_cast<const ObjectDeclaration*>(entity)->_value, nullptr) << entity->GetId().GetCString();
}

TEST(CryptModuleTest, ProvidesTheTenOptionIdsAsInternedIds)
{
	std::vector<std::string> ids;
	// Option ids hang on a list of their own, apart from the declarations that the other tests
	// walk.
	for (const InternedIdRegistration* registration = cryptFrameworkModule._internedIds; registration; registration = registration->_next)
	{
		ids.emplace_back(registration->_id);
		// An empty slot means that static initialisation has registered the text but not yet
		// resolved it to an entry.
		EXPECT_EQ(registration->_slot->_entry, nullptr);
	}
	// The order of the options is left open, but an id registered twice still fails, because the
	// multiset counts duplicates.
	const std::multiset<std::string> expected = {"tarvo.hash_hmac.basealgorithm", "tarvo.hash_hmac.key",
		"tarvo.streamconversions.zipoptions.compression", "tarvo.streamconversions.zipoptions.writesize",
		"tarvo.streamconversions.gzipoptions.compression", "tarvo.streamconversions.lz4options.compression",
		"tarvo.streamconversions.lz4options.streamchecksum", "tarvo.streamconversions.lz4options.multithreading",
		"tarvo.cryptographyoptions.cryptokey", "tarvo.blowfishlegacyendecoder_options.encrypt"};
	EXPECT_EQ(std::multiset<std::string>(ids.begin(), ids.end()), expected);
}

TEST(CryptModuleTest, DeclaresTheCipherConversionInterfaceOnTheStreamConversionInterface)
{
	const std::vector<const EntityBase*> declarations = Declarations(EntityBase::KIND::VIRTUAL_INTERFACE);
	// Guards the access to the first element; the kind filter is what makes the downcast after it
	// valid.
	ASSERT_EQ(declarations.size(), 1u);
	const auto* declaration = static_cast<const ObjectInterfaceDeclaration*>(declarations[0]);
	// Compares addresses, not ids: the listed record must be the very object that the header
	// declares.
	EXPECT_EQ(declaration, &cryptographyStreamConversionInterfaceDeclaration);
	EXPECT_STREQ(declaration->GetId().GetCString(), "tarvo.CryptographyStreamConversionInterface#1");
	// The one method's name follows the id in the name table.
	const char* id = declaration->GetId().GetCString();
	// Skipping the id's length and its terminating zero lands on the next string in the same block
	// of characters. This works only for an id whose text comes from such a name table.
	EXPECT_STREQ(id + std::strlen(id) + 1, "IsChainingChiffre");
	EXPECT_EQ(declaration->_blockSize, 24);
	const ObjectInterfaceDeclaration::Bases bases = declaration->GetBases();
	// Exactly one base, compared by address below, ties the cipher interface to the core's stream
	// conversion interface.
	ASSERT_EQ(bases._count, 1);
	EXPECT_EQ(bases._bases[0], &streamConversionInterfaceDeclaration);
}

TEST(CryptModuleTest, RegistersTheKeyAndSecureConnectionBindings)
{
	const std::vector<const EntityBase*> bindings = Declarations(EntityBase::KIND::INTERFACE);
	EXPECT_EQ(Ids(bindings), (std::vector<std::string>{"tarvo.CryptoKeyInterface#1", "tarvo.SSHInterface#1", "tarvo.SSLInterface#1"}));
	// Runs parallel to the ids above: 11 belongs to the key interface, 22 to SSH and 51 to SSL.
	// The 11 agrees with the eleven names in the slot order test below, so a new key method
	// changes both places.
	const Int slots[] = {11, 22, 51};
	// The id comparison above does not end the test when it fails, so the loop stops at the
	// shorter of the two lists rather than reading past either.
	for (size_t i = 0; i < bindings.size() && i < std::size(slots); ++i)
		EXPECT_EQ(static_cast<const InterfaceBinding*>(bindings[i])->_slotCount, slots[i]) << bindings[i]->GetId().GetCString();
	// The empty case yields null, which then fails the comparison instead of reading a missing
	// element.
	EXPECT_EQ(bindings.empty() ? nullptr : bindings[0], &cryptoKeyInterfaceBinding);
}

// Module libraries call the key interface by slot: its order is fixed.
TEST(CryptModuleTest, KeyInterfaceSlotOrder)
{
	// The position in this array is the slot number: Free is 0, Alloc is 1 and ToString is 10.
	const char* const expected[] = {"Free", "Alloc", "GetType", "GetBlockSize", "GetKey1", "GetKey1Bits", "GetKey2", "GetKey2Bits", "GetFlags",
		"GetDelegate", "ToString"};
	std::vector<std::string> names;
	// The rows cover several interfaces, so they are filtered by interface id; the rows of the key
	// interface must appear in ascending slot order.
	for (const coredeclarations::MethodRow& row : cryptdeclarations::methods)
		if (std::strcmp(row._interface, "tarvo.CryptoKeyInterface#1") == 0)
		{
			// The number of names collected so far is the slot expected next. The first match must
			// have slot 0 and the second slot 1, so a gap, a repeat or a swapped pair fails at the
			// row where it occurs.
			EXPECT_EQ(row._slot, Int(names.size())) << row._name;
			names.emplace_back(row._name);
		}
	EXPECT_EQ(names, std::vector<std::string>(std::begin(expected), std::end(expected)));
	// The rows and the client table's struct are separate descriptions of one layout, so both are
	// checked. A slot's offset is its number times the pointer size: with 8-byte pointers ToString
	// lies at 80. The two first and two last members are sampled, so a member added or removed
	// between them shifts the last two.
	EXPECT_EQ(offsetof(CryptoKeyInterfaceTable, Free), 0u);
	EXPECT_EQ(offsetof(CryptoKeyInterfaceTable, Alloc), 1 * sizeof(void*));
	EXPECT_EQ(offsetof(CryptoKeyInterfaceTable, GetDelegate), 9 * sizeof(void*));
	EXPECT_EQ(offsetof(CryptoKeyInterfaceTable, ToString), 10 * sizeof(void*));
}

} // namespace
} // namespace tarvo
