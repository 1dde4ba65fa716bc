// Page templates (Mustache) with the layout expanded in, and the globals every template can use.
#pragma once
#include <nlohmann/json.hpp>

#include <filesystem>
#include <functional>
#include <map>
#include <memory>
#include <string>

namespace qb {

struct Context;

// A value computed per render, only when the template mentions its name.
using GlobalValue = std::function<nlohmann::json(Context&)>;
// A section lambda {{#name}}...{{/name}}: receives the rendered inner text, returns trusted output.
using GlobalLambda = std::function<std::string(Context&, const std::string& inner)>;

class Templates {
 public:
  // Loads every *.html under `dir` (partials from dir/partials are expanded into the page text).
  // Throws when a template is invalid or names a missing partial.
  explicit Templates(const std::filesystem::path& dir);
  ~Templates();

  bool has(const std::string& name) const;
  std::string render(const std::string& name, const nlohmann::json& data, Context& ctx) const;

  void add_value(const std::string& name, GlobalValue fn);
  void add_lambda(const std::string& name, GlobalLambda fn);

 private:
  struct Page;
  std::map<std::string, std::unique_ptr<Page>> pages_;
  std::map<std::string, GlobalValue> values_;
  std::map<std::string, GlobalLambda> lambdas_;
};

}  // namespace qb
