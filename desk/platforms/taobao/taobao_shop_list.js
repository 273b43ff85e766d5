// Taobao shop search page: the listed products as {"item":[{title, spid,
// price, commit, dpID}]}; commit is empty when a product shows no sales,
// dpID is always empty (the run supplies the shop).
// No placeholders.
function taobaoShopList() {
    var list = document.querySelectorAll('div>.item');
    var item = [];
    for (var i = 0; i < list.length; i++) {
        var e = list[i];
        var sale = e.querySelector('.sale-area');
        item.push({
            title: e.querySelector('.item-name').innerText,
            spid: e.getAttribute('data-id'),
            price: e.querySelector('.c-price').innerText,
            commit: sale ? sale.innerText : '',
            dpID: ''
        });
    }
    return {item: item};
}
taobaoShopList();
