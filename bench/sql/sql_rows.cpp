// sql_rows create FILE TABLE ROWS  writes a narrow table the SQL benchmark reads (WAL)
// sql_rows letters FILE TABLE ROWS writes a table of letter-sized rows (WAL)
// sql_rows step FILE TABLE RUNS    median ms of reading every cell with sqlite3_step
// sql_rows json FILE TABLE RUNS    median ms of the plugin's select to JSON text
// sql_rows wire FILE TABLE OUT     writes that text to OUT, as the page receives it
#include <sqlite3.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <memory>
#include <string>
#include <vector>

#include "plugins/sql/database.h"

namespace {

std::string query;

// Writes `rows` rows into a new table of the given columns in one
// transaction; bind_row(statement, i) binds row i's values.
template <class Bind>
int fill_table(const char* file, const std::string& table, const std::string& columns, int values, int rows,
               Bind bind_row) {
  sqlite3* db = nullptr;
  if (sqlite3_open(file, &db) != SQLITE_OK) return 1;
  std::string setup = "PRAGMA journal_mode = WAL; DROP TABLE IF EXISTS " + table + "; CREATE TABLE " + table + "(" +
                      columns + "); BEGIN";
  if (sqlite3_exec(db, setup.c_str(), nullptr, nullptr, nullptr) != SQLITE_OK) {
    std::fprintf(stderr, "%s\n", sqlite3_errmsg(db));
    return 1;
  }
  std::string placeholders = "?";
  for (int k = 1; k < values; ++k) placeholders += ", ?";
  sqlite3_stmt* insert = nullptr;
  sqlite3_prepare_v2(db, ("INSERT INTO " + table + " VALUES (" + placeholders + ")").c_str(), -1, &insert, nullptr);
  for (int i = 0; i < rows; ++i) {
    bind_row(insert, i);
    sqlite3_step(insert);
    sqlite3_reset(insert);
  }
  sqlite3_finalize(insert);
  int rc = sqlite3_exec(db, "COMMIT", nullptr, nullptr, nullptr);
  sqlite3_close(db);
  return rc == SQLITE_OK ? 0 : 1;
}

int create(const char* file, const std::string& table, int rows) {
  auto bind_row = [](sqlite3_stmt* insert, int i) {
    char text[17];
    std::snprintf(text, sizeof text, "letter-%09d", i % 1000000000);  // 16 characters
    sqlite3_bind_null(insert, 1);
    sqlite3_bind_int64(insert, 2, static_cast<sqlite3_int64>(i) * 7919 - 400000000);
    sqlite3_bind_double(insert, 3, i * 0.37 + 0.001);
    sqlite3_bind_text(insert, 4, text, 16, SQLITE_TRANSIENT);
  };
  return fill_table(file, table, "empty, whole INTEGER, fraction REAL, label TEXT", 4, rows, bind_row);
}

// A letter as the archive keeps one: a title of about 40 characters and a
// body of about 400, with quotes, line breaks and accented letters, which
// all take the encoder's slower paths. Every row differs.
const char* const titles[] = {"Überweisung an die Kardiologie", "Entlassbrief nach Hüftoperation",
                              "Befund: Röntgen Thorax", "Lettre de liaison — service de pédiatrie",
                              "Arztbrief Nachsorge", "Consultation \"douleur thoracique\""};
const char* const phrases[] = {
    "Sehr geehrte Frau Dr. Müller,\n\n",
    "wir berichten über Ihre Patientin Zoë Ångström, geb. 12.03.1958, ",
    "die sich am Montag mit \"anhaltendem Druckgefühl\" vorstellte. ",
    "Der Befund ergab keine Auffälligkeiten; die Blutwerte (Hb 13,2 g/dl) waren unauffällig.\n",
    "Nous avons revu la patiente en consultation; l'évolution est favorable. ",
    "Empfehlung: Kontrolle in 3 Monaten, \\ Medikation unverändert.\n",
    "Mit freundlichen Grüßen\n",
};

std::string letter_body(int i) {
  std::string body;
  unsigned pick = static_cast<unsigned>(i) * 2654435761U;
  while (body.size() < 360) {
    body += phrases[pick % std::size(phrases)];
    pick = pick * 1103515245U + 12345U;
  }
  body += "(Brief " + std::to_string(i) + ")";
  return body;
}

int create_letters(const char* file, const std::string& table, int rows) {
  auto bind_row = [](sqlite3_stmt* insert, int i) {
    std::string title = std::string(titles[i % std::size(titles)]) + " Nr. " + std::to_string(i);
    std::string body = letter_body(i);
    char created[32];
    std::snprintf(created, sizeof created, "20%02d-%02d-%02dT%02d:%02d:00Z", 10 + i % 16, 1 + i % 12, 1 + i % 28,
                  i % 24, i % 60);
    sqlite3_bind_int64(insert, 1, i + 1);
    sqlite3_bind_text(insert, 2, title.data(), static_cast<int>(title.size()), SQLITE_TRANSIENT);
    sqlite3_bind_text(insert, 3, body.data(), static_cast<int>(body.size()), SQLITE_TRANSIENT);
    sqlite3_bind_text(insert, 4, created, -1, SQLITE_TRANSIENT);
    sqlite3_bind_int(insert, 5, i % 7 == 0);
  };
  return fill_table(file, table, "id INTEGER PRIMARY KEY, title TEXT, body TEXT, created TEXT, flag INTEGER", 5, rows,
                    bind_row);
}

template <class F>
double median_ms(int runs, F once) {
  std::vector<double> ms;
  once();  // warm the page cache
  for (int r = 0; r < runs; ++r) {
    auto t0 = std::chrono::steady_clock::now();
    once();
    ms.push_back(std::chrono::duration<double, std::milli>(std::chrono::steady_clock::now() - t0).count());
  }
  std::sort(ms.begin(), ms.end());
  return ms[ms.size() / 2];
}

int step(const char* file, int runs) {
  sqlite3* db = nullptr;
  if (sqlite3_open_v2(file, &db, SQLITE_OPEN_READONLY, nullptr) != SQLITE_OK) return 1;
  long long sink = 0;
  double ms = median_ms(runs, [&] {
    sqlite3_stmt* stmt = nullptr;
    sqlite3_prepare_v2(db, query.c_str(), -1, &stmt, nullptr);
    while (sqlite3_step(stmt) == SQLITE_ROW) {
      int n = sqlite3_column_count(stmt);
      for (int i = 0; i < n; ++i) {
        switch (sqlite3_column_type(stmt, i)) {
          case SQLITE_INTEGER: sink += sqlite3_column_int64(stmt, i); break;
          case SQLITE_FLOAT: sink += static_cast<long long>(sqlite3_column_double(stmt, i)); break;
          case SQLITE_TEXT: sink += sqlite3_column_bytes(stmt, i) + *sqlite3_column_text(stmt, i); break;
          default: break;
        }
      }
    }
    sqlite3_finalize(stmt);
  });
  sqlite3_close(db);
  std::printf("%.3f %lld\n", ms, sink);
  return 0;
}

// The plugin's own connection to the file; it never stops.
std::unique_ptr<velmora::sql::Database> open_plugin_db(const char* file) {
  namespace fs = std::filesystem;
  static std::atomic<bool> never_stop{false};
  fs::path path = fs::absolute(file);
  auto db = velmora::sql::Database::open({path}, path.parent_path(), never_stop);
  if (db) return std::move(*db);
  std::fprintf(stderr, "%s\n", db.error().message.c_str());
  return nullptr;
}

int json(const char* file, int runs) {
  auto db = open_plugin_db(file);
  if (!db) return 1;
  std::size_t bytes = 0;
  double ms = median_ms(runs, [&] { bytes = db->select(query, velmora::Json::array())->size(); });
  std::printf("%.3f %zu\n", ms, bytes);
  return 0;
}

int wire(const char* file, const char* out) {
  auto db = open_plugin_db(file);
  if (!db) return 1;
  auto text = db->select(query, velmora::Json::array());
  std::FILE* f = std::fopen(out, "wb");
  if (!text || f == nullptr) return 1;
  bool ok = std::fwrite(text->data(), 1, text->size(), f) == text->size();
  return std::fclose(f) == 0 && ok ? 0 : 1;
}

}  // namespace

int main(int argc, char** argv) {
  if (argc != 5) {
    std::fprintf(stderr, "usage: sql_rows create|letters|step|json FILE TABLE N, or sql_rows wire FILE TABLE OUT\n");
    return 2;
  }
  std::string mode = argv[1];
  query = std::string("SELECT * FROM ") + argv[3];
  int n = std::atoi(argv[4]);
  if (mode == "create") return create(argv[2], argv[3], n);
  if (mode == "letters") return create_letters(argv[2], argv[3], n);
  if (mode == "step") return step(argv[2], n);
  if (mode == "json") return json(argv[2], n);
  if (mode == "wire") return wire(argv[2], argv[4]);
  return 2;
}
