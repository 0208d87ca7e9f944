// A table of the store as its engines describe it: its name and its columns
// in their order, each named once, so that an engine's statements take their
// column lists and the positions of a row's fields from one place. Each
// engine declares its own tables (its types differ) with the same names.
#pragma once

#include <cstddef>
#include <span>
#include <string>
#include <string_view>

namespace gw::schema {

struct Column {
  std::string_view name;
  std::string_view declared;  // type and constraints, as created
};

class Table {
 public:
  template <std::size_t N>
  constexpr Table(std::string_view name, const Column (&columns)[N])
      : name_(name), columns_(columns) {}

  constexpr std::string_view name() const { return name_; }
  constexpr int size() const { return static_cast<int>(columns_.size()); }
  constexpr std::string_view column(int i) const {
    return columns_[static_cast<std::size_t>(i)].name;
  }
  constexpr std::string_view declared(int i) const {
    return columns_[static_cast<std::size_t>(i)].declared;
  }
  // A column's position in the table's order. A name the table lacks does
  // not compile where the position is a constant.
  consteval int operator[](std::string_view name) const {
    for (std::size_t i = 0; i < columns_.size(); ++i) {
      if (columns_[i].name == name) return static_cast<int>(i);
    }
    throw "no such column";
  }
  // The columns from `first` on, in their order, each as `alias`.NAME when
  // an alias is given: "reference, account, ..." or "m.reference, ...".
  std::string List(std::string_view alias = {}, int first = 0) const;
  // "INSERT INTO name (columns from `first` on) VALUES (?, ...)".
  std::string Insert(int first = 0) const;
  // The same with numbered parameters: "VALUES ($1, $2, ...)".
  std::string InsertNumbered(int first = 0) const;
  // "CREATE TABLE IF NOT EXISTS name (...)".
  std::string Create() const;

 private:
  std::string InsertWith(int first, bool numbered) const;

  std::string_view name_;
  std::span<const Column> columns_;
};

}  // namespace gw::schema
