/*
 * Builds module, translation unit and entity records in memory for tests. Its methods take a
 * record from Make, keep copies of the texts it points to, and mostly pass both to the core's
 * registration functions; AddModule, Chain and AddOptionalHeader write the fields themselves. A
 * module comes first, then its units, then what a unit defines or refers to. The records hold raw
 * pointers to the kept texts, so the builder must outlive their use.
 */
#include "tarvo/testkit/testmodulebuilder.h"

namespace tarvo::testkit
{

namespace
{

// A unit holds its header list as an untyped pointer, so the field order here must match what the
// list's readers expect.
struct OptionalHeaderNode
{
	OptionalHeaderNode* _next;
	const char* _header;
};

void NoHashes(UInt* /*methodHashes*/) {}

} // namespace

const char* TestModuleBuilder::Keep(const std::string& text)
{
	// Callers hold on to the returned pointer, so the container must not move its strings as it
	// grows: a short string keeps its characters inside the object.
	_texts.push_back(text);
	return _texts.back().c_str();
}

ModuleEntity& TestModuleBuilder::AddModule(const std::string& id, UInt32 flags)
{
	auto& module = Make<ModuleEntity>();
	module._kind = EntityBase::KIND::MODULE;
	module._id = Id(Keep(id));
	// No registration function runs for a module here, so the flags that mark it as defined and
	// registered are set by hand.
	module._flags = flags | EntityBase::FLAGS::DEFINITION | EntityBase::FLAGS::REGISTERED;
	module._searchIndex = -2;
	module._lowLink = -1;
	return module;
}

void TestModuleBuilder::Chain(const std::vector<ModuleEntity*>& modules)
{
	// For a, b and c this links a to b and b to c, and c gets null. Earlier links of these modules
	// are overwritten.
	for (size_t i = 0; i < modules.size(); ++i)
		modules[i]->_nextModule = i + 1 < modules.size() ? modules[i + 1] : nullptr;
}

TranslationUnitEntity& TestModuleBuilder::AddUnit(ModuleEntity& module, const std::string& name, UInt32 flags)
{
	auto& unit = Make<TranslationUnitEntity>();
	RegisterTranslationUnit(&unit, &module, Keep(name), flags);
	return unit;
}

void TestModuleBuilder::AddOptionalHeader(TranslationUnitEntity& unit, const std::string& header)
{
	auto& node = Make<OptionalHeaderNode>();
	node._header = Keep(header);
	// New nodes go to the front: adding a and then b gives the list b, a.
	node._next = static_cast<OptionalHeaderNode*>(unit._optionalHeaders);
	unit._optionalHeaders = &node;
}

EntityBase& TestModuleBuilder::Define(TranslationUnitEntity& unit, EntityBase::KIND kind, const std::string& id, UInt32 flags)
{
	auto& record = Make<Declaration>();
	DefineEntity(&record, kind, Id(Keep(id)), &unit, "test", flags);
	return record;
}

InterfaceImplementation& TestModuleBuilder::DefineImplementation(TranslationUnitEntity& unit, const std::string& interfaceId,
	const std::string& name, Int slotCount, UInt32 flags)
{
	auto& record = Make<InterfaceImplementation>();
	// Only a trailing "#1" is cut from the key: "x.y#1" gives "x.y", while "x.y#2" stays whole.
	// The entity is still defined under the full id.
	const std::string key = interfaceId.size() > 2 && interfaceId.ends_with("#1") ? interfaceId.substr(0, interfaceId.size() - 2) : interfaceId;
	record._configurationKey = Keep(key);
	record._implementationName = Keep(name);
	record._slotCount = slotCount;
	DefineEntity(&record, EntityBase::KIND::INTERFACE, Id(Keep(interfaceId)), &unit, "test", flags);
	return record;
}

ObjectInterfaceDeclaration& TestModuleBuilder::DeclareObjectInterface(TranslationUnitEntity& unit, const std::string& id, Int methodCount,
	UInt32 flags)
{
	auto& record = Make<ObjectInterfaceDeclaration>();
	// Three methods give a size of 8 + 16 * 3 = 56.
	tarvo::DeclareObjectInterfaceWithBases(&record, Keep(id), 8 + 16 * methodCount, nullptr, &unit, flags);
	return record;
}

Declaration& TestModuleBuilder::Declare(TranslationUnitEntity& unit, EntityBase::KIND kind, const std::string& id)
{
	auto& record = Make<Declaration>();
	RegisterModuleDeclarationByName(&record, kind, Keep(id), &unit, 0);
	return record;
}

InterfaceBinding& TestModuleBuilder::DeclareBinding(TranslationUnitEntity& unit, const std::string& id, void* clientTable,
	MethodSlot* savedTable, Int slotCount, TableInitializer initializer, DefaultImplementation fallback)
{
	auto& binding = Make<InterfaceBinding>();
	// The hash array has 64 places whatever slotCount says, so a binding should not have more
	// slots than that.
	auto* hashes = &Make<UInt[64]>()[0];
	RegisterInterfaceBinding(&binding, Keep(id), clientTable, savedTable, hashes, slotCount, &NoHashes, initializer, fallback, &unit, 0);
	return binding;
}

EntityReference& TestModuleBuilder::Reference(TranslationUnitEntity& unit, Int32 kind, const std::string& id, const std::string& header,
	InterfaceBinding* declaration)
{
	auto& reference = Make<EntityReference>();
	const char* headerText = header.empty() ? nullptr : Keep(header);
	ReferenceInterface(&reference, Keep(id), &unit, headerText, declaration, false);
	// Set after the call, which takes no kind, so that the requested one is what remains.
	reference._kind = EntityReference::KIND(kind);
	return reference;
}

void TestModuleBuilder::AddInternedId(ModuleEntity& module, InternedId& slot, const std::string& id)
{
	auto& registration = Make<InternedIdRegistration>();
	// The slot belongs to the caller and must live as long as the registration that points to it.
	RegisterInternedId(&registration, &slot, Keep(id), &module);
}

} // namespace tarvo::testkit
