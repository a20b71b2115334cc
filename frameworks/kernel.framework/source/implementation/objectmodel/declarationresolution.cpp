/*
 * Connects declarations and entity references to the definitions that carry the same kind and Id.
 * For each module the declarations are bound first, then the references of its units that are not
 * generated. What is already bound is skipped, so a later run tries just what is still open. A
 * missing definition is no error: it is at most reported, as required or optional, through sets
 * that let each Id of a kind appear once.
 */
#include "implementation/objectmodel/declarationresolution.h"

#include <cstdio>
#include <cstring>
#include <optional>

#include "implementation/objectmodel/atformat.h"
#include "implementation/objectmodel/registryhooks.h"
#include "tarvo/debugoutput.h"
#include "tarvo/interfacebinding.h"

namespace tarvo
{

namespace
{

// At least one declaration or reference is bound to the definition.
constexpr UInt32 DEFINITION_REFERENCED = 0x40;

void BindDeclaration(Declaration* declaration, EntityBase* definition)
{
	// The definition's list holds the most recently bound declaration first.
	declaration->_extra = definition->_extra;
	// The declaration must have its link before it becomes the head, or the rest of the list would
	// be lost.
	definition->_extra = declaration;
	definition->_flags |= DEFINITION_REFERENCED;
	// Stored last with release order, so a thread that loads the definition with acquire order
	// also sees the links and the flag.
	std::atomic_ref<EntityBase*>(declaration->_definition).store(definition, std::memory_order_release);
}

void ResolveDeclarations(ModuleEntity* module)
{
	for (EntityBase* entity = module->_declarationsHead; entity; entity = entity->_next)
	{
		const Int32 kind = Int32(entity->_kind);
		if (kind < 0 || kind > Int32(EntityBase::KIND::COMPONENT))
			continue;
		auto* declaration = static_cast<Declaration*>(entity);
		// Binding twice would break the list: a declaration that is already the head would get
		// itself as its successor.
		if (declaration->GetDefinition())
			continue;
		EntityBase* definition = FindDefinition(kind, declaration->_id);
		if (definition)
			BindDeclaration(declaration, definition);
		// The messages need a level of 3 or more; the binding above happens at every level.
		if (g_showRegistrationProcess <= 2)
			continue;
		if (definition)
			OutputAt(OUTPUT_DIAGNOSTIC, __LINE__, __FILE__, "  resolved @ to definition in @",
				{IdText(declaration->_id), definition->_owner ? IdText(definition->_owner->GetModuleId()) : ""});
		else
			OutputAt(OUTPUT_DIAGNOSTIC, __LINE__, __FILE__, "  could not resolve @", {IdText(declaration->_id)});
	}
}

// Inserts the Id into the set of its kind; reports it when it is new.
ErrorMarker Report(ReportSet& set, Int32 kind, const Id& id, UInt32 flags, const char* format, const ModuleEntity* module,
	const TranslationUnitEntity* unit)
{
	Bool created = false;
	const auto entry = set._maps[kind].FindOrInsert(id, created);
	// Without a node the insertion failed, and its error ends the whole resolution.
	if (!entry._node)
		return entry._error;
	// The message names the module and unit that missed the Id first; later ones add nothing.
	if (created)
		OutputAt(flags, __LINE__, __FILE__, format, {IdText(module->_id), IdText(id), IdText(unit->_id)});
	return nullptr;
}

ErrorMarker ResolveReference(ModuleEntity* module, const TranslationUnitEntity* unit, EntityReference* reference, ReportSet* required,
	ReportSet* optional)
{
	const Int32 kind = Int32(reference->_kind);
	// The kind later indexes the maps of a report set, so it is checked before any use. A bad one
	// is reported and skipped, and the null result lets the remaining references go on.
	if (kind < 0 || kind >= ENTITY_KIND_COUNT)
	{
		char number[24];
		snprintf(number, sizeof(number), "%d", int(kind));
		StopAt(__LINE__, __FILE__, "entity type @ of @ is out of range (0 to @)", {number, reference->_id, "8"});
		return nullptr;
	}
	const Id id(reference->_id);
	if (EntityBase* definition = FindDefinition(kind, id))
	{
		reference->_definition = definition;
		definition->_flags |= DEFINITION_REFERENCED;
		return nullptr;
	}
	// Without sets the call only binds and stays silent about what is missing.
	if (!required && !optional)
		return nullptr;
	// A default implementation stands in for the definition, so its absence isn't reported even
	// for a required reference.
	if (reference->_declaration && (reference->_declaration->_flags & EntityBase::FLAGS::HAS_DEFAULT_IMPLEMENTATION))
		return nullptr;
	if (IsOptionalReference(unit, reference))
		return optional ? Report(*optional, kind, id, OUTPUT_DIAGNOSTIC, "@: Couldn't resolve @, optionally referenced by @", module, unit)
										: nullptr;
	return required
		? Report(*required, kind, id, OUTPUT_WARNING | OUTPUT_WITHLOCATION, "@: Couldn't resolve @, referenced by @", module, unit)
		: nullptr;
}

} // namespace

Bool IsOptionalReference(const TranslationUnitEntity* unit, const EntityReference* reference)
{
	// A reference without a header can't match the unit's list and counts as required.
	if (!reference->_header)
		return false;
	// Headers match by exact text, so another spelling of the same path makes the reference
	// required.
	for (auto* node = static_cast<const OptionalHeader*>(unit->_optionalHeaders); node; node = node->_next)
		if (node->_header && strcmp(node->_header, reference->_header) == 0)
			return true;
	return false;
}

ErrorMarker ResolveModuleReferences(ModuleEntity* module, ReportSet* required, ReportSet* optional)
{
	ResolveDeclarations(module);
	for (auto* unit = module->_unitsHead; unit; unit = static_cast<TranslationUnitEntity*>(unit->_next))
	{
		if (unit->_flags & EntityBase::FLAGS::GENERATED_UNIT)
			continue;
		for (EntityReference* reference = unit->_referencesHead; reference; reference = reference->_next)
		{
			if (reference->_definition)
				continue;
			if (ErrorMarker error = ResolveReference(module, unit, reference, required, optional))
				return error;
		}
	}
	// Null means that no report failed, not that everything was resolved.
	return nullptr;
}

ErrorMarker ResolveAllModules(Bool reportRequired, Bool reportOptional)
{
	// One pair of sets serves all modules, so an Id missing in five modules is reported once. A
	// set that wasn't asked for stays empty and is passed as null.
	std::optional<ReportSet> required;
	std::optional<ReportSet> optional;
	if (reportRequired)
		required.emplace();
	if (reportOptional)
		optional.emplace();
	const ModuleList modules = GetModuleList();
	for (Int i = 0; i < modules._count; ++i)
		if (ErrorMarker error = ResolveModuleReferences(modules._modules[i], required ? &*required : nullptr, optional ? &*optional : nullptr))
			return error;
	return nullptr;
}

} // namespace tarvo
