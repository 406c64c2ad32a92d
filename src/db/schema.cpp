/*
 * Holds the text of the version-1 schema and of the three migrations, and maps a stored
 * user_version to the script that raises it by one. Each script ends by setting user_version to
 * its own target, so a run that applies the whole script leaves the version matching the tables it
 * made. Repeated lookups from 1 give the chain 1 to 2, 2 to 3, 3 to 4, and migration_from(4) is
 * empty, which ends the chain at kSchemaVersion.
 */
#include "db/schema.h"

namespace velmar::db {

// Creates the workspace table and the seven record tables of version 1, with two indexes, then
// sets the application id and user_version 1 last. In activities the CHECK adds four truth values,
// so exactly one of lead, contact, company and deal is set: lead 3 and the rest NULL gives 1+0+0+0
// = 1, while a lead and a deal together give 2 and are refused. The UNIQUE on deals.lead lets many
// deals have no lead, since SQLite treats NULLs as distinct.
const std::string_view kSchemaV1 =
    "CREATE TABLE workspace (id TEXT PRIMARY KEY);\r\n"
    "CREATE TABLE companies (\r\n"
    " id INTEGER PRIMARY KEY, name TEXT NOT NULL, email TEXT NOT NULL, phone TEXT NOT NULL,\r\n"
    " owner TEXT NOT NULL, notes TEXT NOT NULL, tags TEXT NOT NULL\r\n"
    ");\r\n"
    "CREATE TABLE contacts (\r\n"
    " id INTEGER PRIMARY KEY, company INTEGER REFERENCES companies, name TEXT NOT NULL, email TEXT NOT NULL,\r\n"
    " phone TEXT NOT NULL, owner TEXT NOT NULL, notes TEXT NOT NULL, tags TEXT NOT NULL\r\n"
    ");\r\n"
    "CREATE TABLE leads (\r\n"
    " id INTEGER PRIMARY KEY, name TEXT NOT NULL, company_name TEXT NOT NULL, email TEXT NOT NULL,\r\n"
    " phone TEXT NOT NULL, source TEXT NOT NULL, status TEXT NOT NULL CHECK(status IN "
    "('New','Contacted','Qualified','Disqualified')),\r\n"
    " owner TEXT NOT NULL, notes TEXT NOT NULL, created TEXT DEFAULT (date('now','localtime'))\r\n"
    ");\r\n"
    "CREATE TABLE deals (\r\n"
    " id INTEGER PRIMARY KEY, lead INTEGER UNIQUE REFERENCES leads, contact INTEGER NOT NULL REFERENCES contacts,\r\n"
    " name TEXT NOT NULL, stage TEXT NOT NULL CHECK(stage IN "
    "('Discovery','Qualified','Proposal','Negotiation','Won','Lost')),\r\n"
    " value INTEGER NOT NULL CHECK(value BETWEEN 0 AND 999999999999), currency TEXT NOT NULL,\r\n"
    " probability INTEGER NOT NULL CHECK(probability BETWEEN 0 AND 100), expected TEXT NOT NULL,\r\n"
    " next_action TEXT NOT NULL, owner TEXT NOT NULL, reason TEXT NOT NULL DEFAULT '',\r\n"
    " closed TEXT NOT NULL DEFAULT '', created TEXT DEFAULT (date('now','localtime'))\r\n"
    ");\r\n"
    "CREATE TABLE activities (\r\n"
    " id INTEGER PRIMARY KEY, lead INTEGER REFERENCES leads, contact INTEGER REFERENCES contacts,\r\n"
    " company INTEGER REFERENCES companies, deal INTEGER REFERENCES deals,\r\n"
    " kind TEXT NOT NULL CHECK(kind IN ('Call','Meeting','Task','Note')), name TEXT NOT NULL,\r\n"
    " due TEXT NOT NULL, owner TEXT NOT NULL, completed TEXT, outcome TEXT DEFAULT '',\r\n"
    " CHECK ((lead IS NOT NULL)+(contact IS NOT NULL)+(company IS NOT NULL)+(deal IS NOT NULL)=1)\r\n"
    ");\r\n"
    "CREATE INDEX activities_due ON activities(completed,due);\r\n"
    "CREATE TABLE events (\r\n"
    " id INTEGER PRIMARY KEY, entity TEXT NOT NULL, record INTEGER NOT NULL, message TEXT NOT NULL,\r\n"
    " happened TEXT NOT NULL DEFAULT (strftime('%Y-%m-%dT%H:%M:%fZ','now'))\r\n"
    ");\r\n"
    "CREATE INDEX events_record ON events(entity, record,id);\r\n"
    "CREATE TABLE quotes (\r\n"
    " id INTEGER PRIMARY KEY, number INTEGER NOT NULL, revision INTEGER NOT NULL, deal INTEGER NOT NULL REFERENCES "
    "deals,\r\n"
    " issued TEXT NOT NULL, valid TEXT NOT NULL, customer TEXT NOT NULL, company_name TEXT NOT NULL, address TEXT NOT "
    "NULL,\r\n"
    " currency TEXT NOT NULL, items TEXT NOT NULL CHECK(json_valid(items)), subtotal INTEGER NOT NULL,\r\n"
    " discount INTEGER NOT NULL, tax INTEGER NOT NULL, total INTEGER NOT NULL, accepted TEXT,\r\n"
    " UNIQUE(number,revision)\r\n"
    ");\r\n"
    "PRAGMA application_id=1447841106;\r\n"
    "PRAGMA user_version=1;\r\n";

// Adds two optional links on leads; rows that already exist get NULL in both, which the REFERENCES
// clause allows.
const std::string_view kMigrateToV2 =
    "ALTER TABLE leads ADD COLUMN company INTEGER REFERENCES companies(id);\n"
    "ALTER TABLE leads ADD COLUMN contact INTEGER REFERENCES contacts(id);\n"
    "PRAGMA user_version = 2;\n";

// SQLite refuses ADD COLUMN with NOT NULL unless it has a non-null default, so each of the three
// columns carries '' and every existing contact starts with the empty string.
const std::string_view kMigrateToV3 =
    "ALTER TABLE contacts ADD COLUMN address TEXT NOT NULL DEFAULT '';\n"
    "ALTER TABLE contacts ADD COLUMN job_title TEXT NOT NULL DEFAULT '';\n"
    "ALTER TABLE contacts ADD COLUMN preferred_contact TEXT NOT NULL DEFAULT '';\n"
    "PRAGMA user_version = 3;\n";

// Adds tickets and their updates, both using the same four status values. The updates of a ticket
// are removed with it through ON DELETE CASCADE, but only on a connection where SQLite enforces
// foreign keys.
const std::string_view kMigrateToV4 =
    "CREATE TABLE tickets (\n"
    " id INTEGER PRIMARY KEY,\n"
    " contact INTEGER REFERENCES contacts(id),\n"
    " company INTEGER REFERENCES companies(id),\n"
    " subject TEXT NOT NULL,\n"
    " description TEXT NOT NULL,\n"
    " priority TEXT NOT NULL CHECK(priority IN ('Low','Normal','High','Urgent')),\n"
    " status TEXT NOT NULL CHECK(status IN ('Open','In progress','Waiting on customer','Resolved')),\n"
    " owner TEXT NOT NULL,\n"
    " created TEXT NOT NULL DEFAULT (strftime('%Y-%m-%dT%H:%M:%fZ','now')),\n"
    " updated TEXT NOT NULL DEFAULT (strftime('%Y-%m-%dT%H:%M:%fZ','now')),\n"
    " resolved TEXT\n"
    ");\n"
    "CREATE TABLE ticket_updates (\n"
    " id INTEGER PRIMARY KEY,\n"
    " ticket INTEGER NOT NULL REFERENCES tickets(id) ON DELETE CASCADE,\n"
    " message TEXT NOT NULL,\n"
    " status TEXT NOT NULL CHECK(status IN ('Open','In progress','Waiting on customer','Resolved')),\n"
    " happened TEXT NOT NULL DEFAULT (strftime('%Y-%m-%dT%H:%M:%fZ','now'))\n"
    ");\n"
    "PRAGMA user_version = 4;\n";

// Returns the script that leads from `version` to `version + 1`; 0, 4, any negative value and
// anything else unlisted give an empty view, so callers must treat empty as "nothing to run".
std::string_view migration_from(std::int64_t version) {
  switch (version) {
    case 1: return kMigrateToV2;
    case 2: return kMigrateToV3;
    case 3: return kMigrateToV4;
    default: return {};
  }
}

}  // namespace velmar::db
