#include "sync/entity_list.h"

#include <nlohmann/json.hpp>
#include <stdexcept>
#include <vector>

#include "common/funcoes.h"
#include "common/text_encoding.h"
#include "platform/net/http_client.h"
#include "sync/parent_server_url.h"
#include "sync/run_context.h"
#include "sync/silence_limit.h"

namespace {

using nlohmann::json;

// The parent server runs this query and answers with its rows. The trailing blank
// is part of the text the server expects.
constexpr const char* kQuery =
    "SELECT S.ENT_CODIGO FROM SAC_ENTIDADE S WHERE S.SRV_CONTIGENCIA = '1' ";

constexpr const char* kFailure = "Ocorreu um erro na solicitação das entidade ao servidor pai.";

// Builds the document like the library's own parser, except that a number with
// a fraction or exponent (or an integer too big for 64 bits) is kept as the text
// it was written with: a code is used only as text, and the double would change it.
class DomKeepingNumberText : public json::json_sax_t {
 public:
  explicit DomKeepingNumberText(json& root) : root_(root) {}

  bool null() override { return Put(nullptr); }
  bool boolean(bool value) override { return Put(value); }
  bool number_integer(number_integer_t value) override { return Put(value); }
  bool number_unsigned(number_unsigned_t value) override { return Put(value); }
  bool number_float(number_float_t, const string_t& text) override { return Put(text); }
  bool string(string_t& value) override { return Put(std::move(value)); }
  bool binary(binary_t& value) override { return Put(json::binary(std::move(value))); }
  bool start_object(std::size_t) override { return Open(json::object()); }
  bool key(string_t& name) override {
    key_ = std::move(name);
    return true;
  }
  bool end_object() override { return Close(); }
  bool start_array(std::size_t) override { return Open(json::array()); }
  bool end_array() override { return Close(); }
  bool parse_error(std::size_t, const std::string&,
                   const nlohmann::detail::exception& error) override {
    throw std::runtime_error(error.what());
  }

 private:
  // Places a value in the open container (or as the root) and returns where it is.
  json* Place(json value) {
    if (open_.empty()) {
      root_ = std::move(value);
      return &root_;
    }
    json& parent = *open_.back();
    if (parent.is_array()) {
      parent.push_back(std::move(value));
      return &parent.back();
    }
    json& slot = parent[key_];
    slot = std::move(value);
    return &slot;
  }
  bool Put(json value) {
    Place(std::move(value));
    return true;
  }
  bool Open(json container) {
    open_.push_back(Place(std::move(container)));
    return true;
  }
  bool Close() {
    open_.pop_back();
    return true;
  }

  json& root_;
  std::vector<json*> open_;
  std::string key_;
};

// The body as text (UTF-8 when it is, else Windows-1252), each UTF-16 unit outside
// ASCII made "?".
std::string AsciiText(const std::string& body) {
  std::string ascii;
  for (const char16_t c : text::Utf8ToUtf16(text::DecodeUtf8OrCp1252(body)))
    ascii += c < 128 ? static_cast<char>(c) : '?';
  return ascii;
}

json ParseReply(const std::string& body) {
  json document;
  DomKeepingNumberText builder(document);
  json::sax_parse(AsciiText(body), &builder);
  return document;
}

// A code as text: a string's contents, or a number as the reply wrote it. An empty
// text is no code: joined into the list it would make an empty element, or an
// empty list that no step could read.
std::string CodeText(const json& code) {
  if (code.is_string()) {
    std::string text = code.get<std::string>();
    if (text::TrimBlanks(text).empty()) throw std::runtime_error("ENT_CODIGO vazio");
    return text;
  }
  if (code.is_number()) return code.dump();
  throw std::runtime_error("ENT_CODIGO não é um texto nem um número: " + code.dump());
}

std::string EntityCodes(const json& reply) {
  const json& rows = reply.at("result").at(0);
  if (!rows.is_array())
    throw std::runtime_error("O primeiro elemento de \"result\" não é uma lista.");
  std::string output = "0";
  for (const json& row : rows) {
    const std::string code = CodeText(row.at("ENT_CODIGO"));
    output = output == "0" ? code : output + ", " + code;
  }
  return output;
}

}  // namespace

std::string EntityCodesOfReply(const std::string& body) { return EntityCodes(ParseReply(body)); }

std::string BuscarEntidades(const TVariaveis& settings, bool stopRequested, RunView& view,
                            const Clock& clock) {
  if (stopRequested) throw std::runtime_error(kCanceledByUser);

  std::string output = "0";
  try {
    view.InsertLogLine("");
    view.InsertLogLine("Buscando a lista de entidades definidas para contingência");
    const std::string url = ParentServerUrl(
        ParseParentServerHost(settings.CONFIG_HOST), settings.CONFIG_PORT,
        "/datasnap/rest/TVtServer/consultasql/json/" + TFuncoes::EncoderBase64(kQuery));
    const BasicCredentials credentials{
        settings.CONFIG_USER,
        TFuncoes::GeraHashAcesso(settings.CONFIG_USER, clock.Now(), settings.ACCESS_SALT)};
    output = EntityCodesOfReply(
        HttpGet(url, credentials, SilenceLimit(settings.SILENCE_MINUTES), settings.CA_FILE));
  } catch (const std::exception& e) {
    throw std::runtime_error(std::string(kFailure) + "\r\nError Message: " + e.what());
  }
  view.InsertLogLine("Entidades retornadas: " + output);
  return output;
}
