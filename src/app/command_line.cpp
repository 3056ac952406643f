/*
 * Turns the argument list into a CommandLine in one pass from left to right, then checks the
 * combinations. Conflicts between modes are refused as soon as the second mode is met, while the
 * rules that tie --json, --nagios and --days to a mode wait for the end of the pass, because
 * options may come in any order. Each refusal is a std::runtime_error whose text is meant for the
 * user. AsksForStatus scans the same arguments without parsing them, so it also answers for a line
 * that ParseCommandLine rejects.
 */
#include "app/command_line.h"

#include <stdexcept>

#include "common/text_encoding.h"
#include "common/whole_number.h"

namespace {

constexpr const char* kStatusAlone = "A opção --status não se combina com --once nem --service.";
constexpr const char* kHistoryAlone =
    "A opção --history não se combina com --once, --service nem --status.";
// Both the accepted range and the error message use this limit, but the help text spells the
// number out and has to be changed with it.
constexpr int kMaxHistoryDays = 36500;

// Takes whole numbers from 1 to 36500 and throws for the rest: "0", "36501", "7d" and " 7" are all
// refused, with the text quoted back to the user.
int HistoryDays(const std::string& text) {
  const auto days = ParseWholeNumber<int>(text, 1, kMaxHistoryDays);
  if (!days) {
    throw std::runtime_error("A opção --days precisa de um número inteiro de dias de 1 a " +
                             std::to_string(kMaxHistoryDays) + ", não \"" + text + "\".");
  }
  return *days;
}

}  // namespace

// Options are matched in their exact letter case; only RESET goes through AsciiUpper. When --home
// or --days is repeated, the last value wins, and repeating the same mode is accepted.
CommandLine ParseCommandLine(const std::vector<std::string>& args) {
  CommandLine cl;
  // Desktop is the default and no option names it, so the first --once would look like a conflict
  // with it if this flag were not asked first.
  bool modeGiven = false;
  // Needed because days starts at 30: the value alone cannot tell "--days 30" from no --days at
  // all.
  bool daysGiven = false;
  for (std::size_t i = 0; i < args.size(); ++i) {
    const std::string& arg = args[i];
    if (i == 0 && text::AsciiUpper(arg) == "RESET") {
      cl.reset = true;
    } else if (arg == "--home") {
      if (i + 1 >= args.size()) throw std::runtime_error("A opção --home precisa de uma pasta.");
      // Steps over the value so that the loop does not read it as an option. The value is taken
      // whatever it looks like, even with a leading dash.
      cl.home = args[++i];
    } else if (arg.rfind("--home=", 0) == 0) {
      // 7 is the length of "--home=". An empty rest is let through here and refused after the
      // loop, together with an empty separate argument.
      cl.home = arg.substr(7);
    } else if (arg == "--once" || arg == "--service") {
      const RunMode mode = arg == "--once" ? RunMode::Once : RunMode::Service;
      // The status and history conflicts come before the general one below, which would otherwise
      // answer "--status --once" with the message about --once and --service.
      if (modeGiven && cl.mode == RunMode::Status) throw std::runtime_error(kStatusAlone);
      if (modeGiven && cl.mode == RunMode::History) throw std::runtime_error(kHistoryAlone);
      if (modeGiven && cl.mode != mode)
        throw std::runtime_error("Use --once ou --service, não os dois.");
      cl.mode = mode;
      modeGiven = true;
    } else if (arg == "--status") {
      // History is tested first so that "--history --status" gives the same message as "--status
      // --history"; the next check would also match and blame --status.
      if (modeGiven && cl.mode == RunMode::History) throw std::runtime_error(kHistoryAlone);
      if (modeGiven && cl.mode != RunMode::Status) throw std::runtime_error(kStatusAlone);
      cl.mode = RunMode::Status;
      modeGiven = true;
    } else if (arg == "--history") {
      if (modeGiven && cl.mode != RunMode::History) throw std::runtime_error(kHistoryAlone);
      cl.mode = RunMode::History;
      modeGiven = true;
    } else if (arg == "--json") {
      cl.json = true;
    } else if (arg == "--nagios") {
      cl.nagios = true;
    } else if (arg == "--days") {
      if (i + 1 >= args.size()) throw std::runtime_error("A opção --days precisa de um número.");
      cl.days = HistoryDays(args[++i]);
      daysGiven = true;
    } else if (arg.rfind("--days=", 0) == 0) {
      cl.days = HistoryDays(arg.substr(7));
      daysGiven = true;
    } else if (arg == "--version") {
      cl.version = true;
    } else if (arg == "--help" || arg == "-h") {
      cl.help = true;
    } else if (arg.rfind("-", 0) == 0) {
      // This branch has to stay last among the options, since every one of them begins with a
      // dash. A lone "-" ends here too.
      throw std::runtime_error("Opção desconhecida: " + arg + " (veja --help)");
    }
    // Any other word is ignored, as RESET is when it is not the first argument.
  }
  if (cl.home && cl.home->empty()) throw std::runtime_error("A opção --home precisa de uma pasta.");
  // Checked only now because "--json --status" is valid although the mode follows the output
  // option.
  if (cl.json && cl.mode != RunMode::Status && cl.mode != RunMode::History) {
    throw std::runtime_error("A opção --json só vale com --status ou --history.");
  }
  if (cl.nagios && cl.mode != RunMode::Status) {
    throw std::runtime_error("A opção --nagios só vale com --status.");
  }
  // Only --status can get this far with --nagios, so "--history --nagios --json" has already been
  // refused by the check above.
  if (cl.nagios && cl.json) throw std::runtime_error("Use --json ou --nagios, não os dois.");
  if (daysGiven && cl.mode != RunMode::History) {
    throw std::runtime_error("A opção --days só vale com --history.");
  }
  return cl;
}

bool AsksForStatus(const std::vector<std::string>& args) {
  for (const std::string& arg : args) {
    if (arg == "--status") return true;
  }
  return false;
}

// The range 1 to 36500 and the default of 30 days are written into the text by hand; keep them in
// step with kMaxHistoryDays and CommandLine::days.
std::string UsageText(const std::string& defaultHome) {
  std::string text =
      "Uso: sincronizador [RESET] [--home PASTA] [--once | --service] [--version] [--help]\n"
      "     sincronizador --status [--json | --nagios] [--home PASTA]\n"
      "     sincronizador --history [--json] [--days N] [--home PASTA]\n"
      "\n"
      "Sincroniza o servidor de contingência com os backups mais novos dos clientes.\n"
      "\n"
      "  RESET         (só como primeiro argumento) inicia mesmo que outra instância\n"
      "                esteja em execução nesta sessão\n"
      "  --home PASTA  pasta do config.ini, dos arquivos de log e das ferramentas de\n"
      "                extração. Sem --home: a pasta do executável, quando ela tem um\n"
      "                config.ini (cópia portátil); senão $XDG_CONFIG_HOME/sincronizador\n"
      "                (normalmente ~/.config/sincronizador), criada só para esta conta\n"
      "  --once        sem janela: inicia, faz uma sincronização e termina\n"
      "                (saída 0 sem erro, 1 com erro, 2 se a inicialização falhar)\n"
      "  --service     sem janela: agenda as sincronizações até receber SIGTERM ou SIGINT\n"
      "  --status      mostra, sem nada alterar, a idade do último backup sincronizado de\n"
      "                cada entidade e sistema, os pendentes e o banco em uso (saída 0 tudo\n"
      "                em dia, 1 algum atrasado, 2 algum crítico, 3 se a verificação falhar);\n"
      "                com METRICS_FILE no config.ini, grava também o arquivo de métricas\n"
      "  --json        com --status ou --history: o mesmo como um documento JSON\n"
      "  --nagios      com --status: uma linha de plugin de monitoração com dados de\n"
      "                desempenho e uma linha por par atrasado ou crítico (saída 0 a 3;\n"
      "                UNKNOWN se a verificação não terminar em 8 segundos)\n"
      "  --history     mostra, sem nada alterar, as sincronizações de arquivos dos\n"
      "                últimos dias, da mais nova à mais antiga, com seus tempos e tamanhos\n"
      "  --days N      com --history: os últimos N dias, de 1 a 36500 (padrão 30)\n"
      "  --version     mostra a versão\n"
      "  --help        mostra esta ajuda\n"
      "\n"
      "Sem --once nem --service, abre a janela do programa.\n";
  if (!defaultHome.empty()) text += "Sem --home, a pasta usada agora é: " + defaultHome + "\n";
  return text;
}
