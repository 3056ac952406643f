// Whole synchronization runs of the core, from the Start button to the close-out,
// against every test server: the parent-server stand-in, the catalogue, the FTP
// server, the Firebird server and, for the report, the SMTP server. The window is a
// recording view; a test presses Stop (or asks to close) from its event hook.

#include <gtest/gtest.h>

#include <algorithm>
#include <filesystem>
#include <memory>
#include <regex>
#include <string>
#include <vector>

#include "fixtures/fixed_clock.h"
#include "fixtures/recording_view.h"
#include "integration/received_mail.h"
#include "integration/run_scene.h"
#include "platform/os/folder_lock.h"
#include "sync/sincronizador.h"

namespace fs = std::filesystem;

namespace {

const std::string kCanceled = "Processamento cancelado pelo usuário";
const std::string kEntityFailure = "Ocorreu um erro na solicitação das entidade ao servidor pai.";
const std::string kInvalidDatabase =
    "Novo banco não está conectando, ou o sql de validação não é válido.";
const std::string kArchive10 = "CLI10_20240101_FBK.zip";
const std::string kArchive20 = "CLI20_20240101_FBK.zip";

bool StartsWith(const std::string& text, const std::string& prefix) {
  return text.rfind(prefix, 0) == 0;
}

bool IsLogTime(const std::string& line) {
  static const std::regex pattern(R"(\d\d/\d\d/\d{4} \d\d:\d\d:\d\d)");
  return std::regex_match(line, pattern);
}

bool AnyStartsWith(const std::vector<std::string>& lines, const std::string& prefix) {
  for (const auto& line : lines)
    if (StartsWith(line, prefix)) return true;
  return false;
}

// Position of `line` in the log, newest line 0; -1 when it is not there.
long Position(const std::vector<std::string>& lines, const std::string& line) {
  const auto it = std::find(lines.begin(), lines.end(), line);
  return it == lines.end() ? -1 : static_cast<long>(it - lines.begin());
}

class SyncRun : public RunScene {
 protected:
  /// Presses Stop once, when the run's first restore has ended; `stops_` counts it.
  void StopAfterTheFirstRestore(Sincronizador& core) {
    view_.onProcessEvents = [this, &core] {
      if (stops_ == 0 && view_.log.front() == "Restore finalizado") {
        ++stops_;
        core.btnPararClick();
      }
    };
  }

  int stops_ = 0;

  /// The core after start-up with the scene's config.ini; on the machine's clock
  /// unless a clock is given.
  std::unique_ptr<Sincronizador> StartCore(const Clock* clock = nullptr) {
    WriteConfig();
    auto core = clock ? std::make_unique<Sincronizador>(view_, home_, *clock)
                      : std::make_unique<Sincronizador>(view_, home_);
    core->Inicializar();
    return core;
  }

  std::vector<std::string> Log() const { return view_.Lines(); }

  std::vector<std::string> BalloonTitles() const {
    std::vector<std::string> titles;
    for (const auto& b : view_.balloons) titles.push_back(b.title);
    return titles;
  }

  /// Checks the last balloon: the normal end, with or without errors.
  void ExpectEndBalloon(bool withError) const {
    ASSERT_FALSE(view_.balloons.empty());
    const auto& b = view_.balloons.back();
    if (withError) {
      EXPECT_EQ(b.title, "Processamento finalizado com erro");
      EXPECT_EQ(b.text, "Processamento finalizado com erro, verifique o arquivo de log.");
      EXPECT_EQ(b.flag, TBalloonFlags::bfError);
    } else {
      EXPECT_EQ(b.title, "Processamento finalizado");
      EXPECT_EQ(b.text, "Processamento finalizado com sucesso.");
      EXPECT_EQ(b.flag, TBalloonFlags::bfInfo);
    }
  }

  /// Checks that the run set no retry and counted no failure.
  void ExpectNoRetry(const Sincronizador& core) const {
    EXPECT_EQ(core.Variaveis().HOUR_START, "22:00");
    EXPECT_EQ(core.Schedule().RetryHour(), "");
    EXPECT_EQ(core.Schedule().Tentativas(), 0);
    EXPECT_FALSE(AnyStartsWith(Log(), "O processo foi reagendado para "));
  }

  /// Checks the closed run row: one row, with its status, message and count.
  void ExpectRunRow(const std::string& status, const std::string& message,
                    const std::string& archives, const std::string& entities) {
    const MySqlResult rows = RunRows();
    ASSERT_EQ(rows.RowCount(), 1u);
    EXPECT_EQ(rows.Field(0, "Status"), status);
    EXPECT_EQ(rows.Field(0, "MensagemErro"), message);
    EXPECT_EQ(rows.Field(0, "QtdeArquivos"), archives);
    EXPECT_EQ(rows.Field(0, "Entidades"), entities);
    EXPECT_NE(rows.Field(0, "DataHoraFinal"), kNotFinished);
    EXPECT_LE(rows.Field(0, "DataHoraInicio"), rows.Field(0, "DataHoraFinal"));
  }

  RecordingView view_;
};

TEST_F(SyncRun, EntityListZeroEndsWithoutTouchingTheCatalogue) {
  auto core = StartCore();
  // Without its database the catalogue cannot be reached: a run that tried to
  // open it or write a row would fail.
  catalogue_.Exec("DROP DATABASE `" + catalogue_.Database() + "`");

  core->btnIniciarClick();

  EXPECT_FALSE(core->LastRunFailed());
  const std::vector<std::string> log = Log();
  ASSERT_EQ(log.size(), 9u) << testing::PrintToString(log);
  EXPECT_TRUE(StartsWith(log[0], "Tempo de processamento: 00:00:0")) << log[0];
  EXPECT_EQ(log[1], "");
  EXPECT_TRUE(IsLogTime(log[2])) << log[2];
  EXPECT_EQ(log[3], "Processamento finalizado");
  EXPECT_EQ(log[4], "Entidades retornadas: 0");
  EXPECT_EQ(log[5], "Buscando a lista de entidades definidas para contingência");
  EXPECT_EQ(log[6], "");
  EXPECT_EQ(log[7], "Iniciando processamento");
  EXPECT_TRUE(IsLogTime(log[8])) << log[8];

  ASSERT_EQ(view_.balloons.size(), 2u);
  EXPECT_EQ(view_.balloons[0].title, "Iniciando processamento");
  EXPECT_EQ(view_.balloons[0].text, "Iniciando processamento...");
  EXPECT_EQ(view_.balloons[0].flag, TBalloonFlags::bfInfo);
  ExpectEndBalloon(false);
  ExpectNoRetry(*core);

  const auto logFiles = FilesIn(home_, "", ".log");
  ASSERT_EQ(logFiles.size(), 1u);
  EXPECT_TRUE(StartsWith(logFiles[0].filename().string(), "Log-"));
  EXPECT_TRUE(StartsWith(FileText(logFiles[0]), log[0] + "\r\n"));
  EXPECT_TRUE(view_.startEnabled);
  EXPECT_FALSE(view_.stopEnabled);
  EXPECT_FALSE(core->CatalogueOpen());
}

TEST_F(SyncRun, EmptyPendingListClosesTheRowWithZeroArchives) {
  ParentAnswers({10});
  auto core = StartCore();

  core->btnIniciarClick();

  EXPECT_FALSE(core->LastRunFailed());
  ExpectRunRow("0", "", "0", "10");
  EXPECT_EQ(DetailRows().RowCount(), 0u);
  const std::vector<std::string> log = Log();
  EXPECT_TRUE(Contains(log, "Quantidade de arquivos disponíveis: 0"));
  EXPECT_TRUE(Contains(log, "Processamento finalizado"));
  EXPECT_FALSE(AnyStartsWith(log, "{ERRO}"));
  ExpectEndBalloon(false);
  ExpectNoRetry(*core);
  EXPECT_EQ(FilesIn(home_, "Erro-").size(), 0u);
  EXPECT_EQ(FilesIn(home_, "Log-", ".log").size(), 1u);
  EXPECT_FALSE(core->CatalogueOpen());
}

TEST_F(SyncRun, AFailedArchiveIsRecordedAndTheNextOneIsSynchronized) {
  ParentAnswers({10, 20});
  const std::string broken = AddUpload(10, 1, kArchive10);
  ftp_.Put(kArchive10, "isto não é um arquivo zip");
  const std::string good = AddUpload(20, 1, kArchive20);
  PutZippedBackup(kArchive20, GoodBackup());
  const fs::path live20 = PutLiveDatabase(20, "CLI20.FDB");
  auto core = StartCore();

  core->btnIniciarClick();

  EXPECT_TRUE(core->LastRunFailed());
  // The extraction tool's own last line follows the archive's name.
  const MySqlResult details = DetailRows();
  ASSERT_EQ(details.RowCount(), 2u);
  const std::string failure = details.Field(0, "MensagemErro");
  EXPECT_TRUE(StartsWith(failure, "Falha ao descompactar o arquivo " +
                                      (EntityFolder(10) / kArchive10).string() + ": "))
      << failure;
  EXPECT_EQ(details.Field(0, "Id_backup"), broken);
  EXPECT_EQ(details.Field(0, "Status"), "1");
  EXPECT_EQ(details.Field(1, "Id_backup"), good);
  EXPECT_EQ(details.Field(1, "Status"), "0");
  EXPECT_EQ(details.Field(1, "SemMensagem"), "1");
  EXPECT_EQ(details.Field(0, "Id_contingencia"), RunRows().Field(0, "id"));
  ExpectRunRow("1", "Erro no processamento", "2", "10, 20");
  EXPECT_EQ(UploadState(broken), "0");
  EXPECT_EQ(UploadState(good), "1");

  EXPECT_EQ(Marker(live20), "novo");
  EXPECT_TRUE(FilesIn(EntityFolder(20), "bkp_").empty());
  EXPECT_FALSE(fs::exists(EntityFolder(20) / kArchive20));

  const std::string which = "Ocorreu um erro ao processar o backup do sistema: 1 da entidade: 10";
  const std::vector<std::string> log = Log();
  EXPECT_TRUE(
      ContainsBlock(log, {"Continuando o processamento!", "", failure, "{ERRO} " + which, ""}))
      << testing::PrintToString(log);
  // The second archive was handled after the first one's error.
  const long handled = Position(log, "Continuando o processamento!");
  const long synchronized =
      Position(log, ">>>> Sincronização da entidade: 20 concluído com sucesso! <<<<");
  EXPECT_GE(synchronized, 0);
  EXPECT_LT(synchronized, handled);
  EXPECT_TRUE(Contains(log, "Processamento finalizado"));

  ASSERT_EQ(view_.balloons.size(), 3u);
  EXPECT_EQ(view_.balloons[1].title, "ERRO");
  EXPECT_EQ(view_.balloons[1].text, which);
  EXPECT_EQ(view_.balloons[1].flag, TBalloonFlags::bfError);
  ExpectEndBalloon(true);
  ExpectNoRetry(*core);
  EXPECT_EQ(FilesIn(home_, "Erro-Log-", ".log").size(), 1u);
  EXPECT_EQ(FilesIn(home_, "Log-").size(), 0u);
}

// Stop pressed after the first of two archives was restored: the run ends at the
// top of the second archive's turn, through the run-level handler, which puts the
// first archive's live database back when its set-aside copy is still there.
struct StopCase {
  const char* name;
  bool firstFailsValidation;
  bool errorNameTaken;     // "Erro-CLI10.FDB" already in the folder
  std::string liveMarker;  // of CLI10.FDB afterwards
  std::string errorFile;   // marker of Erro-CLI10.FDB afterwards, or its text
  bool setAsideLeft;       // the "antigo" database still under its set-aside name
  bool putBack;            // "Retornando o banco original" logged
  std::string firstDetailStatus;
};

void PrintTo(const StopCase& c, std::ostream* os) { *os << c.name; }

class StopBetweenArchives : public SyncRun, public testing::WithParamInterface<StopCase> {};

TEST_P(StopBetweenArchives, EndsTheRunWithoutRetry) {
  const StopCase& c = GetParam();
  ParentAnswers({10, 20});
  const std::string first = AddUpload(10, 1, kArchive10);
  PutZippedBackup(kArchive10, c.firstFailsValidation ? FailingBackup() : GoodBackup());
  const std::string second = AddUpload(20, 1, kArchive20);
  PutZippedBackup(kArchive20, GoodBackup());
  const fs::path live10 = PutLiveDatabase(10, "CLI10.FDB");
  const fs::path live20 = PutLiveDatabase(20, "CLI20.FDB");
  const fs::path errorName = EntityFolder(10) / "Erro-CLI10.FDB";
  if (c.errorNameTaken) WriteFile(errorName, "ocupado");
  auto core = StartCore();
  StopAfterTheFirstRestore(*core);

  core->btnIniciarClick();

  EXPECT_EQ(stops_, 1);
  EXPECT_TRUE(core->LastRunFailed());
  const std::vector<std::string> log = Log();
  EXPECT_TRUE(Contains(log, "{ERRO} " + kCanceled));
  EXPECT_EQ(Contains(log, "Retornando o banco original"), c.putBack);
  EXPECT_FALSE(Contains(log, "Processamento finalizado"));
  EXPECT_FALSE(AnyStartsWith(BalloonTitles(), "Processamento finalizado"));
  ExpectRunRow("1", kCanceled, "2", "10, 20");
  ExpectNoRetry(*core);

  EXPECT_EQ(Marker(live10), c.liveMarker);
  if (c.errorNameTaken) {
    EXPECT_EQ(FileText(errorName), c.errorFile);
  } else {
    EXPECT_EQ(Marker(errorName), c.errorFile);
  }
  const auto setAside = FilesIn(EntityFolder(10), "bkp_", "_CLI10.FDB");
  ASSERT_EQ(setAside.size(), c.setAsideLeft ? 1u : 0u);
  if (c.setAsideLeft) {
    EXPECT_EQ(Marker(setAside[0]), "antigo");
  }

  const MySqlResult details = DetailRows();
  ASSERT_EQ(details.RowCount(), 1u);
  EXPECT_EQ(details.Field(0, "Id_backup"), first);
  EXPECT_EQ(details.Field(0, "Status"), c.firstDetailStatus);
  if (c.firstFailsValidation) {
    EXPECT_EQ(details.Field(0, "MensagemErro"), kInvalidDatabase);
  }
  // The second archive's turn never began.
  EXPECT_EQ(UploadState(second), "0");
  EXPECT_EQ(Marker(live20), "antigo");
  EXPECT_TRUE(fs::exists(EntityFolder(20) / kArchive20));
}

INSTANTIATE_TEST_SUITE_P(Run, StopBetweenArchives,
                         testing::Values(StopCase{"FirstSynchronized", false, false, "novo",
                                                  "(nenhum)", false, false, "0"},
                                         StopCase{"FirstFailedValidationIsPutBack", true, false,
                                                  "antigo", "a", false, true, "1"},
                                         // The failed new database cannot take the "Erro-" name: it
                                         // stays live, and the previous one stays aside.
                                         StopCase{"ErrorNameTakenLeavesThePreviousAside", true,
                                                  true, "a", "ocupado", true, false, "1"}),
                         [](const auto& info) { return std::string(info.param.name); });

// The first archive's turn fails once the mark of its upload was sent: the mark
// itself fails (its answer could have been lost after it took), or it took and
// superseding the pair's older upload fails. Stop then ends the run before the
// second archive. The run must not put the previous database back over a
// database that the catalogue may hold as synchronized: the turn's record stays,
// and the next start asks the catalogue.
struct AfterMarkCase {
  const char* name;
  const char* blockedState;  // the SINC_CONTINGENCIA update a trigger refuses
  std::string uploadState;   // of the first upload after the run
  std::string liveAfterStart;
  std::string errorCopyAfterStart;  // marker of Erro-CLI10.FDB after the next start
};

void PrintTo(const AfterMarkCase& c, std::ostream* os) { *os << c.name; }

class FailureAfterTheMark : public SyncRun, public testing::WithParamInterface<AfterMarkCase> {};

TEST_P(FailureAfterTheMark, IsNeverPutBackByTheRunAndTheNextStartAsksTheCatalogue) {
  const AfterMarkCase& c = GetParam();
  ParentAnswers({10, 20});
  const std::string first = AddUpload(10, 1, kArchive10);
  catalogue_.Exec(
      "INSERT INTO envio_autom (ID_ENTIDADE, ID_SISTEMA, NOME_PASTA, NOME_ARQUIVO, "
      "DATAHORA_ENVIO, CORROMPIDO, SINC_CONTINGENCIA) VALUES (10, 1, 'antiga', "
      "'CLI10_20231215_FBK.zip', '2023-12-15 10:00:00', 0, 0)");
  catalogue_.Exec(std::string("CREATE TRIGGER bloqueia BEFORE UPDATE ON envio_autom FOR EACH ROW "
                              "IF NEW.SINC_CONTINGENCIA = ") +
                  c.blockedState +
                  " THEN SIGNAL SQLSTATE '45000' SET MESSAGE_TEXT = 'catálogo bloqueado'; END IF");
  PutZippedBackup(kArchive10, GoodBackup());
  const std::string second = AddUpload(20, 1, kArchive20);
  PutZippedBackup(kArchive20, GoodBackup());
  const fs::path live10 = PutLiveDatabase(10, "CLI10.FDB");
  const fs::path live20 = PutLiveDatabase(20, "CLI20.FDB");
  const fs::path errorCopy = EntityFolder(10) / "Erro-CLI10.FDB";
  auto core = StartCore();
  StopAfterTheFirstRestore(*core);

  core->btnIniciarClick();

  EXPECT_EQ(stops_, 1);
  EXPECT_TRUE(core->LastRunFailed());
  const std::vector<std::string> log = Log();
  // Newest first: the archive's error block, then the Stop at the next archive.
  const long handled = Position(log, "Continuando o processamento!");
  ASSERT_GE(handled, 0);
  ASSERT_LT(handled + 3, static_cast<long>(log.size()));
  EXPECT_EQ(log[handled + 2], "catálogo bloqueado");
  EXPECT_EQ(log[handled + 3],
            "{ERRO} Ocorreu um erro ao processar o backup do sistema: 1 da "
            "entidade: 10");
  EXPECT_TRUE(Contains(log, "{ERRO} " + kCanceled));
  EXPECT_FALSE(Contains(log, "Retornando o banco original"));
  EXPECT_EQ(UploadState(first), c.uploadState);
  EXPECT_EQ(Marker(live10), "novo");
  EXPECT_FALSE(fs::exists(errorCopy));
  const auto setAside = FilesIn(EntityFolder(10), "bkp_", "_CLI10.FDB");
  ASSERT_EQ(setAside.size(), 1u);
  EXPECT_EQ(Marker(setAside[0]), "antigo");
  const auto records = FilesIn(home_ / "em-andamento", "turno-");
  ASSERT_EQ(records.size(), 1u);
  EXPECT_NE(FileText(records[0]).find("\nphase=mark\n"), std::string::npos);
  EXPECT_EQ(UploadState(second), "0");
  EXPECT_EQ(Marker(live20), "antigo");

  // The next start heals the turn by what the catalogue holds.
  catalogue_.Exec("DROP TRIGGER bloqueia");
  view_.onProcessEvents = nullptr;
  core.reset();
  view_.log.clear();
  core = StartCore();
  EXPECT_TRUE(FilesIn(home_ / "em-andamento", "turno-").empty());
  EXPECT_EQ(Marker(live10), c.liveAfterStart);
  EXPECT_EQ(Marker(errorCopy), c.errorCopyAfterStart);
  EXPECT_TRUE(FilesIn(EntityFolder(10), "bkp_", "_CLI10.FDB").empty());
}

INSTANTIATE_TEST_SUITE_P(Run, FailureAfterTheMark,
                         testing::Values(AfterMarkCase{"TheMarkFails", "1", "0", "antigo", "novo"},
                                         AfterMarkCase{"SupersedingFails", "2", "1", "novo",
                                                       "(nenhum)"}),
                         [](const auto& info) { return std::string(info.param.name); });

// A first synchronization has nothing aside: a run stopped during its restore
// must not claim to have put an original database back.
TEST_F(SyncRun, NoPutBackIsToldWhenNothingWasSetAside) {
  Ini("FIREBIRD", "VERBOSE", "True");  // the restore stops at Stop
  ParentAnswers({10, 20});
  AddUpload(10, 1, kArchive10);
  PutZippedBackup(kArchive10, GoodBackup());
  const std::string second = AddUpload(20, 1, kArchive20);
  PutZippedBackup(kArchive20, GoodBackup());
  const fs::path live20 = PutLiveDatabase(20, "CLI20.FDB");
  auto core = StartCore();
  view_.onProcessEvents = [&] {
    if (view_.log.front().rfind("Efetuando restore do banco", 0) == 0) core->btnPararClick();
  };

  core->btnIniciarClick();

  const std::vector<std::string> log = Log();
  EXPECT_TRUE(Contains(log, "{ERRO} " + kCanceled)) << testing::PrintToString(log);
  EXPECT_FALSE(Contains(log, "Retornando o banco original"));
  EXPECT_FALSE(fs::exists(EntityFolder(10) / "CLI10.FDB"));
  EXPECT_EQ(UploadState(second), "0");
  EXPECT_EQ(Marker(live20), "antigo");
}

TEST_F(SyncRun, ADetailRowThatCannotBeWrittenEndsTheRun) {
  ParentAnswers({10, 20});
  AddUpload(10, 1, kArchive10);
  ftp_.Put(kArchive10, "isto não é um arquivo zip");
  const std::string second = AddUpload(20, 1, kArchive20);
  ftp_.Put(kArchive20, "nem este");
  // No plain-session warning after "Conectando no FTP": the hook below waits for it.
  Ini("CONFIG", "FTP_TLS", "Off");
  auto core = StartCore();
  // Once the downloads begin, the detail table goes away.
  bool renamed = false;
  view_.onProcessEvents = [&] {
    if (renamed || view_.log.front() != "Conectando no FTP") return;
    renamed = true;
    catalogue_.Exec("RENAME TABLE contingencia_detalhe TO detalhe_fora");
  };

  core->btnIniciarClick();

  EXPECT_TRUE(renamed);
  EXPECT_TRUE(core->LastRunFailed());
  const std::vector<std::string> log = Log();
  // The first archive's handler ran up to its detail row; the second archive's
  // turn never began.
  const long handled = Position(log, "Continuando o processamento!");
  ASSERT_GE(handled, 1);
  EXPECT_TRUE(StartsWith(log[handled - 1], "{ERRO} ")) << log[handled - 1];
  EXPECT_NE(log[handled - 1].find("contingencia_detalhe"), std::string::npos);
  EXPECT_FALSE(AnyStartsWith(log, "Descompactando o arquivo: " + EntityFolder(20).string()));
  EXPECT_EQ(BalloonTitles(), std::vector<std::string>{"Iniciando processamento"});
  EXPECT_FALSE(Contains(log, "Processamento finalizado"));
  ExpectRunRow("1", log[handled - 1].substr(std::string("{ERRO} ").size()), "2", "10, 20");
  ExpectNoRetry(*core);
  EXPECT_EQ(UploadState(second), "0");
}

TEST_F(SyncRun, StopDuringAVerboseRestoreFailsOnlyThatArchive) {
  ParentAnswers({10});
  const std::string id = AddUpload(10, 1, kArchive10);
  PutZippedBackup(kArchive10, GoodBackup());
  const fs::path live10 = PutLiveDatabase(10, "CLI10.FDB");
  Ini("FIREBIRD", "VERBOSE", "True");
  auto core = StartCore();
  view_.onProcessEvents = [&] {
    if (StartsWith(view_.log.front(), "Efetuando restore do banco: ")) core->btnPararClick();
  };

  core->btnIniciarClick();

  EXPECT_TRUE(core->LastRunFailed());
  const MySqlResult details = DetailRows();
  ASSERT_EQ(details.RowCount(), 1u);
  EXPECT_EQ(details.Field(0, "Id_backup"), id);
  EXPECT_EQ(details.Field(0, "Status"), "1");
  EXPECT_EQ(details.Field(0, "MensagemErro"), kCanceled);
  // The archive handler took it: the run ended normally, with errors.
  const std::vector<std::string> log = Log();
  EXPECT_FALSE(Contains(log, "{ERRO} " + kCanceled));
  EXPECT_TRUE(Contains(log, "Processamento finalizado"));
  ExpectEndBalloon(true);
  ExpectRunRow("1", "Erro no processamento", "1", "10");
  ExpectNoRetry(*core);
  EXPECT_EQ(Marker(live10), "antigo");
  EXPECT_EQ(UploadState(id), "0");
}

TEST_F(SyncRun, ParentServerDownSetsTheRetryHourThreeTimes) {
  Ini("CONFIG", "PORT", std::to_string(ClosedPort()));
  const FixedClock clock({2024, 1, 2, 21, 50, 30, 250});
  auto core = StartCore(&clock);

  for (int run = 1; run <= 4; ++run) {
    SCOPED_TRACE(run);
    view_.balloons.clear();
    core->btnIniciarClick();

    EXPECT_TRUE(core->LastRunFailed());
    EXPECT_EQ(core->Schedule().Tentativas(), run);
    const std::vector<std::string> log = Log();
    ASSERT_GE(log.size(), 4u);
    EXPECT_EQ(log[0], "Tempo de processamento: 00:00:00");
    EXPECT_EQ(log[2], "02/01/2024 21:50:30");
    if (run <= 3) {
      EXPECT_EQ(core->Schedule().RetryHour(), "22:05");
      EXPECT_EQ(core->Variaveis().HOUR_START, "22:00");  // the retry stays in the schedule
      ASSERT_GE(log.size(), 8u);
      EXPECT_EQ(log[3], "");
      EXPECT_EQ(log[4], "Nr. de tentativas restantes: " + std::to_string(4 - run));
      EXPECT_EQ(log[5], "O processo foi reagendado para 22:05:00");
      EXPECT_EQ(log[6], "");
      EXPECT_TRUE(StartsWith(log[7], "{ERRO} " + kEntityFailure + "\r\nError Message: ")) << log[7];
    } else {
      // No retries left: the configured hour is back and stays.
      EXPECT_EQ(core->Variaveis().HOUR_START, "22:00");
      EXPECT_EQ(core->Schedule().RetryHour(), "");
      EXPECT_TRUE(StartsWith(log[3], "{ERRO} " + kEntityFailure)) << log[3];
      EXPECT_FALSE(AnyStartsWith(log, "O processo foi reagendado para "));
    }
    // The run-level path shows no end balloon.
    EXPECT_EQ(BalloonTitles(), std::vector<std::string>{"Iniciando processamento"});
    EXPECT_TRUE(fs::exists(home_ / "Erro-Log-02012024-215030.log"));
  }
  EXPECT_EQ(RunRows().RowCount(), 0u);
}

TEST_F(SyncRun, ParentServerErrorSetsTheRetryHourFromNow) {
  ParentAnswers(500, R"({"error":"indisponível"})");
  auto core = StartCore();
  SystemClock clock;

  const DateTime before = clock.Now();
  core->btnIniciarClick();
  const DateTime after = clock.Now();

  EXPECT_TRUE(core->LastRunFailed());
  const std::string hour = core->Schedule().RetryHour();
  EXPECT_TRUE(hour == RetryHourAt(before) || hour == RetryHourAt(after)) << hour;
  EXPECT_EQ(core->Variaveis().HOUR_START, "22:00");
  EXPECT_EQ(core->Schedule().Tentativas(), 1);
  const std::vector<std::string> log = Log();
  EXPECT_TRUE(ContainsBlock(log, {"", "Nr. de tentativas restantes: 3",
                                  "O processo foi reagendado para " + hour + ":00", ""}));
  EXPECT_TRUE(Contains(
      log, "{ERRO} " + kEntityFailure + "\r\nError Message: HTTP/1.1 500 Internal Server Error"));
  EXPECT_EQ(RunRows().RowCount(), 0u);
}

TEST_F(SyncRun, StopDuringTheDownloadEndsTheRunWithARetry) {
  ParentAnswers({10});
  UseFtpServer(ftp_.SlowServer());
  constexpr std::int64_t kSize = 4 * 1024 * 1024;  // about four seconds from the slow server
  AddUpload(10, 1, kArchive10);
  ftp_.PutSparse(kArchive10, kSize);
  const fs::path partial = EntityFolder(10) / kArchive10;
  auto core = StartCore();
  // Stop is pressed once the first bytes are on disk, however slow the machine:
  // the transfer is then surely under way, and a file shorter than the archive
  // shows that Stop cut it short.
  view_.onProcessEvents = [&] {
    std::error_code ignored;
    if (fs::file_size(partial, ignored) > 0 && !ignored) core->btnPararClick();
  };
  SystemClock clock;

  const DateTime before = clock.Now();
  core->btnIniciarClick();
  const DateTime after = clock.Now();

  EXPECT_TRUE(core->LastRunFailed());
  const std::vector<std::string> log = Log();
  EXPECT_TRUE(Contains(log, "{ERRO} " + kCanceled));
  EXPECT_TRUE(Contains(log, "Nr. de tentativas restantes: 3"));
  const std::string hour = core->Schedule().RetryHour();
  EXPECT_TRUE(hour == RetryHourAt(before) || hour == RetryHourAt(after)) << hour;
  EXPECT_EQ(core->Variaveis().HOUR_START, "22:00");
  EXPECT_EQ(core->Schedule().Tentativas(), 1);
  ExpectRunRow("1", kCanceled, "0", "10");
  EXPECT_EQ(DetailRows().RowCount(), 0u);
  ASSERT_TRUE(fs::exists(partial));
  EXPECT_LT(static_cast<std::int64_t>(fs::file_size(partial)), kSize);
  EXPECT_FALSE(view_.stopEnabled);
  EXPECT_FALSE(core->StopRequested());
}

TEST_F(SyncRun, TheReportIsMailedWithTheLogFileAttached) {
  const auto smtp = SmtpTestServer::FromEnvironment();
  if (!smtp) GTEST_SKIP() << "No SMTP test server (scripts/services/smtp.sh)";
  const std::string recipient = UniqueRecipient("run");
  Ini("EMAIL", "ACTIVE", "True");
  Ini("EMAIL", "ONLY_WITH_ERROR", "False");
  Ini("EMAIL", "TO", recipient);
  Ini("EMAIL", "FROM", "suporte@origem.test");
  Ini("EMAIL", "FROMNAME", "Contingência");
  Ini("EMAIL", "SUBJECT", "Relatório da contingência");
  Ini("EMAIL", "MESSAGE", "<p>Sincronização concluída</p>");
  Ini("EMAIL", "SMTPHOST", smtp->host);
  Ini("EMAIL", "SMTPPORT", std::to_string(smtp->port));
  Ini("EMAIL", "LOGIN", smtp->user);
  Ini("EMAIL", "PASS", smtp->password);
  Ini("EMAIL", "SSL", "False");
  auto core = StartCore();
  // Two failures left by earlier runs.
  core->Schedule().ReagendarProcessamento();
  core->Schedule().ReagendarProcessamento();
  ASSERT_EQ(core->Schedule().Tentativas(), 2);

  core->btnIniciarClick();

  EXPECT_EQ(core->Schedule().Tentativas(), 0);
  const std::vector<std::string> log = Log();
  ASSERT_GE(log.size(), 3u);
  EXPECT_EQ(log[0], "E-mail enviado com sucesso");
  EXPECT_EQ(log[1], "Enviando e-mail...");
  EXPECT_EQ(log[2], "");
  const auto logFiles = FilesIn(home_, "Log-", ".log");
  ASSERT_EQ(logFiles.size(), 1u);
  const std::string onDisk = FileText(logFiles[0]);
  const std::string mailLines = "E-mail enviado com sucesso\r\nEnviando e-mail...\r\n\r\n";
  ASSERT_TRUE(StartsWith(onDisk, mailLines));

  const auto received = FindReceived(*smtp, recipient);
  ASSERT_TRUE(received);
  const nlohmann::json& message = (*received)["message"];
  EXPECT_EQ(message["subject"], "Relatório da contingência");
  const nlohmann::json attached = FindPart(message, logFiles[0].filename().string());
  ASSERT_FALSE(attached.is_null()) << Shape(message);
  // The attachment is the log as saved before the mail lines were added.
  EXPECT_EQ(Payload(attached), onDisk.substr(mailLines.size()));
  EXPECT_TRUE(StartsWith(Payload(attached), "Tempo de processamento: "));
}

TEST_F(SyncRun, ClosingOrStartingDuringARunWaitsForItsEnd) {
  Ini("CONFIG", "PORT", std::to_string(ClosedPort()));
  // The start second of the schedule: a tick now would start a run if it could.
  const FixedClock clock({2024, 1, 2, 22, 0, 0, 0});
  auto core = StartCore(&clock);
  bool closeAllowed = true;
  bool inProgress = false;
  bool buttonsDuring = false;
  std::size_t balloonsBefore = 0, balloonsAfter = 0;
  bool seen = false;
  view_.onProcessEvents = [&] {
    if (seen) return;
    seen = true;
    closeAllowed = core->CloseWhenIdle();
    inProgress = core->RunInProgress();
    buttonsDuring = !view_.startEnabled && view_.stopEnabled;
    balloonsBefore = view_.balloons.size();
    core->btnIniciarClick();
    core->TimerTimer();
    balloonsAfter = view_.balloons.size();
  };

  core->btnIniciarClick();

  EXPECT_FALSE(closeAllowed);
  EXPECT_TRUE(inProgress);
  EXPECT_TRUE(buttonsDuring);
  EXPECT_EQ(balloonsAfter, balloonsBefore);  // no second run began
  EXPECT_NE(view_.statusText, "Aguarde, processando...");
  EXPECT_EQ(BalloonTitles(), std::vector<std::string>{"Iniciando processamento"});
  EXPECT_TRUE(core->CloseRequested());
  EXPECT_FALSE(core->RunInProgress());
  EXPECT_FALSE(core->Schedule().Processando());
  EXPECT_TRUE(view_.startEnabled);
  EXPECT_FALSE(view_.stopEnabled);
  EXPECT_TRUE(core->CloseWhenIdle());
}

}  // namespace

namespace {

TEST_F(SyncRun, AFolderAnotherInstanceWorksInIsLeftAlone) {
  ParentAnswers({10});
  const std::string upload = AddUpload(10, 1, kArchive10);
  PutZippedBackup(kArchive10, GoodBackup());
  const fs::path live = PutLiveDatabase(10, "CLI10.FDB");
  // Another installation's run, from another home, holds the folder.
  FolderLock other(target_);
  ASSERT_TRUE(other.TryAcquire());
  auto core = StartCore();

  core->btnIniciarClick();

  EXPECT_TRUE(core->LastRunFailed());
  EXPECT_TRUE(
      Contains(Log(), "{ERRO} Outra instância está sincronizando a pasta " + target_.string()));
  EXPECT_EQ(Marker(live), "antigo");
  EXPECT_EQ(UploadState(upload), "0");
  EXPECT_TRUE(other.Held());

  // Once the other run is over, the folder is this one's again.
  other.Release();
  core->btnIniciarClick();
  EXPECT_FALSE(core->LastRunFailed());
  EXPECT_EQ(Marker(live), "novo");
}

}  // namespace
