#pragma once
// HTTP handlers of the catalogue: each reads the path id, the query or the
// body, calls the service operation of the same name and writes the envelope.
#include <cstdint>
#include <exception>
#include <memory>
#include <string_view>

#include "internal/catalog/service.hpp"
#include "pkg/httpserver/http.hpp"

namespace catalog {

class Handler {
 public:
  explicit Handler(std::shared_ptr<const Service> svc);

  void ListCategories(httpserver::Request& req, httpserver::Response& res) const;
  void GetCategory(httpserver::Request& req, httpserver::Response& res) const;
  void CreateCategory(httpserver::Request& req, httpserver::Response& res) const;
  void UpdateCategory(httpserver::Request& req, httpserver::Response& res) const;
  void DeleteCategory(httpserver::Request& req, httpserver::Response& res) const;

  void ListUnits(httpserver::Request& req, httpserver::Response& res) const;
  void CreateUnit(httpserver::Request& req, httpserver::Response& res) const;
  void UpdateUnit(httpserver::Request& req, httpserver::Response& res) const;
  void DeleteUnit(httpserver::Request& req, httpserver::Response& res) const;

  void ListBrands(httpserver::Request& req, httpserver::Response& res) const;
  void GetBrand(httpserver::Request& req, httpserver::Response& res) const;
  void CreateBrand(httpserver::Request& req, httpserver::Response& res) const;
  void UpdateBrand(httpserver::Request& req, httpserver::Response& res) const;
  void DeleteBrand(httpserver::Request& req, httpserver::Response& res) const;

  void ListProducts(httpserver::Request& req, httpserver::Response& res) const;
  void GetProduct(httpserver::Request& req, httpserver::Response& res) const;
  void CreateProduct(httpserver::Request& req, httpserver::Response& res) const;
  void UpdateProduct(httpserver::Request& req, httpserver::Response& res) const;
  void DeleteProduct(httpserver::Request& req, httpserver::Response& res) const;

  void ListProductUnits(httpserver::Request& req, httpserver::Response& res) const;
  void CreateProductUnit(httpserver::Request& req, httpserver::Response& res) const;
  void UpdateProductUnit(httpserver::Request& req, httpserver::Response& res) const;
  void DeleteProductUnit(httpserver::Request& req, httpserver::Response& res) const;

  void ListProductBarcodes(httpserver::Request& req, httpserver::Response& res) const;
  void CreateProductBarcode(httpserver::Request& req, httpserver::Response& res) const;
  void DeleteProductBarcode(httpserver::Request& req, httpserver::Response& res) const;
  void LookupBarcode(httpserver::Request& req, httpserver::Response& res) const;

 private:
  std::shared_ptr<const Service> svc_;
};

std::shared_ptr<const Handler> NewHandler(std::shared_ptr<const Service> svc);

// A path parameter as a signed 64-bit decimal: text that is not a number gives
// 0 (which names no record), a number beyond the range the nearest limit.
int64_t PathParamID(const httpserver::Request& req, std::string_view name);

}  // namespace catalog
