// Taobao item page: the bare host of the item's shop ("//" included when
// the page gives a link), to which the run prefixes "https:".
// No placeholders.
function taobaoShopAddress() {
    var form = document.querySelector('.tb-shop-search>.search-panel>form');
    if (form == null) {
        return document.querySelector('#root > div > div:nth-child(2) > div > a').getAttribute('href');
    }
    return form.getAttribute('action').replace(/\/.*?/g, '').replace('search.htm', '');
}
taobaoShopAddress();
