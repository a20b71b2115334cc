// Modules built in memory for tests of the kernel's registry: modules, units,
// definitions, declarations, references and bindings made through the core's
// registration calls, as static initialisation would make them. Every record
// lives as long as the builder.
#pragma once

#include <deque>
#include <memory>
#include <string>
#include <vector>

#include "tarvo/entity.h"
#include "tarvo/interfaceimplementation.h"
#include "tarvo/objectinterface.h"

namespace tarvo::testkit
{

class TestModuleBuilder
{
public:
	// Not in any g_privateModules list; chain modules with Chain.
	ModuleEntity& AddModule(const std::string& id, UInt32 flags = 0);
	// Links the modules through their next-module field, in this order.
	static void Chain(const std::vector<ModuleEntity*>& modules);

	TranslationUnitEntity& AddUnit(ModuleEntity& module, const std::string& name, UInt32 flags = 0);
	void AddOptionalHeader(TranslationUnitEntity& unit, const std::string& header);

	// A definition of kinds 0, 2, 3, 5, 6 or 7 (room for a declaration's words).
	EntityBase& Define(TranslationUnitEntity& unit, EntityBase::KIND kind, const std::string& id, UInt32 flags = 0);
	// The configuration key is the interface id without "#1".
	InterfaceImplementation& DefineImplementation(TranslationUnitEntity& unit, const std::string& interfaceId, const std::string& name,
		Int slotCount, UInt32 flags = 0);

	ObjectInterfaceDeclaration& DeclareObjectInterface(TranslationUnitEntity& unit, const std::string& id, Int methodCount, UInt32 flags = 0);
	// An object (kind 2) or component (kind 3) declaration of the unit's module.
	Declaration& Declare(TranslationUnitEntity& unit, EntityBase::KIND kind, const std::string& id);
	InterfaceBinding& DeclareBinding(TranslationUnitEntity& unit, const std::string& id, void* clientTable, MethodSlot* savedTable,
		Int slotCount, TableInitializer initializer, DefaultImplementation fallback = nullptr);

	// Queued on the unit's list (newest first); any kind, also out of range.
	EntityReference& Reference(TranslationUnitEntity& unit, Int32 kind, const std::string& id, const std::string& header = {},
		InterfaceBinding* declaration = nullptr);

	void AddInternedId(ModuleEntity& module, InternedId& slot, const std::string& id);

	// A text that lives as long as the builder.
	const char* Keep(const std::string& text);

	// A zeroed record of any type that lives as long as the builder.
	template <typename T>
	T& Record()
	{
		return Make<T>();
	}

private:
	template <typename T>
	T& Make()
	{
		auto record = std::make_unique<Storage<T>>();
		T& result = record->_value;
		_records.push_back(std::move(record));
		return result;
	}

	struct StorageBase
	{
		virtual ~StorageBase() = default;
	};
	template <typename T>
	struct Storage : StorageBase
	{
		T _value{};
	};

	std::deque<std::string> _texts;
	std::vector<std::unique_ptr<StorageBase>> _records;
};

} // namespace tarvo::testkit
