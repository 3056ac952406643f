// Uploads whose names would make the download take the place of a database of the
// entity's folder: refused before anything is touched, recorded as that upload's
// failure, and the run goes on with the next upload.

#include <gtest/gtest.h>

#include <filesystem>
#include <memory>
#include <string>
#include <vector>

#include "fixtures/recording_view.h"
#include "integration/run_scene.h"
#include "sync/sincronizador.h"

namespace fs = std::filesystem;

namespace {

const std::string kLive = "CLI10.FDB";
const std::string kGoodArchive = "ERP10_20240101_FBK.zip";  // system 2, synchronizes

class RefusedUpload : public RunScene {};

TEST_F(RefusedUpload, IsRecordedAndTheRunGoesOn) {
  struct Case {
    const char* name;
    std::string file;         // NOME_ARQUIVO
    std::string existing;     // a database already in the entity's folder, besides CLI10.FDB
    std::string replaced;     // the database named in the refusal
    std::string reason = "";  // the refusal's reason, when it names no database
  };
  using namespace std::string_literals;
  const std::vector<Case> cases = {
      {"live database of the pair", "CLI10.FDB", "", "CLI10.FDB"},
      {"live database in other letters", "cli10.fdb", "", "CLI10.FDB"},
      {"database of another system", "FIN10.FDB", "FIN10.FDB", "FIN10.FDB"},
      {"set-aside copy", "bkp_01012024-100000_CLI10.FDB", "bkp_01012024-100000_CLI10.FDB",
       "bkp_01012024-100000_CLI10.FDB"},
      {"put-back failure", "Erro-CLI10.fdb", "Erro-CLI10.FDB", "Erro-CLI10.FDB"},
      {"NUL", "CLI10.FDB\0_x_FBK.zip"s, "", "CLI10.FDB"},
      {"line break", "CLI10_2024\r\n_FBK.zip", "", "CLI10_2024"},
      {"tab", "CLI10\t_FBK.zip", "", "CLI10"},
      // The name of the other upload's download record in the same folder.
      {"a name of the program's own", "." + kGoodArchive + ".baixando", "", "",
       "nomes que começam com ponto são reservados ao programa"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    ClearUploadsAndRuns();
    fs::remove_all(EntityFolder(10));
    const fs::path live = PutLiveDatabase(10, kLive);
    if (!c.existing.empty() && c.existing != kLive) PutLiveDatabase(10, c.existing);
    const bool control = c.file.find_first_of("\r\n\t"s + '\0') != std::string::npos;
    if (!control) ftp_.Put(c.file, std::string(777, 'x'));
    const std::string refused = AddUpload(10, 1, c.file);
    PutZippedBackup(kGoodArchive, GoodBackup());
    const std::string good = AddUpload(10, 2, kGoodArchive);
    Ini("CONFIG", "ID_SISTEMAS", "1,2");
    ParentAnswers({10});
    WriteConfig();
    RecordingView view;
    Sincronizador core(view, home_);
    core.Inicializar();
    core.btnIniciarClick();

    const fs::path folder = EntityFolder(10);
    std::string shownName = c.file;
    for (char& ch : shownName) {
      if (static_cast<unsigned char>(ch) < 0x20) ch = '?';
    }
    const std::string message =
        "Arquivo " + (folder / shownName).string() + " recusado: " +
        (c.reason.empty() ? "o download substituiria o banco " + (folder / c.replaced).string()
                          : c.reason);
    const auto lines = view.Lines();
    EXPECT_TRUE(Contains(lines, message)) << message;
    EXPECT_TRUE(Contains(
        lines, "{ERRO} Ocorreu um erro ao processar o backup do sistema: 1 da entidade: 10"));
    EXPECT_TRUE(core.LastRunFailed());
    // Nothing of the entity's folder was touched; the other upload went on.
    EXPECT_EQ(Marker(live), "antigo");
    if (!c.existing.empty()) {
      EXPECT_EQ(Marker(folder / c.existing), "antigo");
    }
    EXPECT_EQ(UploadState(refused), "0");
    EXPECT_EQ(UploadState(good), "1");
    EXPECT_EQ(Marker(folder / "ERP10.FDB"), "novo");

    const MySqlResult details = DetailRows();
    bool recorded = false;
    for (std::size_t i = 0; i < details.RowCount(); ++i) {
      if (details.Field(i, "Id_backup") == refused) {
        recorded = details.Field(i, "Status") == "1" && details.Field(i, "MensagemErro") == message;
      }
    }
    EXPECT_TRUE(recorded);
  }
}

}  // namespace
